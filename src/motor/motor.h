#pragma once
// O motor de áudio: um só para tocar e para exportar. Lê o projeto e o banco de
// amostras a cada passo e nunca os guarda, copia nem escreve.
//
// Threads: tudo aqui roda na thread dona do contexto (a da interface no tempo
// real, a do render no offline). O áudio só recebe ligações e eventos de
// parâmetro pela fila do grafo.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "grafo/dono.h"
#include "grafo/grafo.h"
#include "motor/agenda.h"
#include "motor/aleatorio.h"
#include "motor/automacao.h"
#include "motor/curvas.h"
#include "motor/efeitos.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo {

// O temporizador periódico (~25 ms) do agendador, na thread dona do motor.
class Tique {
 public:
  virtual ~Tique() = default;
  virtual void iniciar(std::function<void()> cb) = 0;
  virtual void parar() = 0;
};

// Tique que só bate quando alguém chama `disparar` (testes, laços próprios).
class TiqueManual : public Tique {
 public:
  void iniciar(std::function<void()> cb) override { cb_ = std::move(cb); }
  void parar() override { cb_ = nullptr; }
  bool ativo() const { return bool(cb_); }
  void disparar() {
    if (cb_) cb_();
  }

 private:
  std::function<void()> cb_;
};

struct Canal {
  std::shared_ptr<grafo::Ganho> entrada, duck, vol, rev, eco;
  std::shared_ptr<grafo::PanEstereo> pan;
  std::shared_ptr<grafo::Analisador> medidor;
  struct Item {
    std::string id;
    std::unique_ptr<NoEfeito> no;
    std::optional<Params> ultimoAuto;  // o que a automação aplicou por último
  };
  std::vector<Item> rack;
  std::string assinatura;
  bool ativa = true;  // nem muda, nem fora de um solo
  // Depois do rack: atrasa a faixa até a latência da faixa mais atrasada (só existe
  // quando alguma faixa tem efeito com latência).
  std::shared_ptr<grafo::Atraso> compensa;
  int compensacao = 0;  // frames
  // Onde a automação de cada parâmetro do mixer terminou: {tempo, valor}. Passos com a
  // pista parada não agendam nada novo (cada evento custa caro na linha do tempo).
  std::vector<std::pair<std::string, std::pair<double, double>>> fimAuto;
};

// Uma nota que soa: o ganho de amplitude, as fontes e o tempo de soltura do som.
struct NotaTocando {
  std::shared_ptr<grafo::Ganho> g;
  std::vector<std::shared_ptr<grafo::NoFonte>> fontes;
  double solta = 0.1;
};

class Motor;

// Nota segura por uma tecla do controlador; `soltar` a libera.
class NotaViva {
 public:
  NotaViva() = default;
  NotaViva(Motor* m, std::optional<NotaTocando> h, bool umTiro) : m_(m), h_(std::move(h)), umTiro_(umTiro) {}
  void soltar();
  bool temSom() const { return h_.has_value(); }

 private:
  Motor* m_ = nullptr;
  std::optional<NotaTocando> h_;
  bool umTiro_ = false;
};

struct FonteAudio {
  std::string fid;
  std::shared_ptr<grafo::FonteBuffer> no;
};

class Motor {
 public:
  explicit Motor(grafo::Contexto& ctx, Aleatorio aleatorio = Aleatorio::doSistema(),
                 std::unique_ptr<Tique> tique = nullptr);
  ~Motor();
  Motor(const Motor&) = delete;
  Motor& operator=(const Motor&) = delete;

  grafo::Contexto& ctx;
  // A entrada da cadeia do mestre e o analisador do fim dela (os medidores).
  grafo::Ganho& entradaMestre() { return *mestre; }
  grafo::Analisador* medidorMestre() const { return medidor.get(); }

  // Estado do transporte: só se lê daqui; muda por tocar, parar, agendar e ligarVivo.
  bool tocando() const { return tocando_; }
  bool metro() const { return metro_; }
  void definirMetro(bool ligado) { metro_ = ligado; }
  // Tempo do contexto em que a música acaba de soar (fim sem loop), se marcado.
  const std::optional<double>& fimEm() const { return fimEm_; }
  void limparFimEm() { fimEm_.reset(); }
  const std::vector<Marca>& marcas() const { return marcas_; }
  const std::optional<EstadoVivo>& vivo() const { return vivo_; }
  int prox() const { return prox_; }      // próximo passo a agendar
  double tProx() const { return tProx_; }  // e quando ele soa

  // Mixagem
  Canal& canal(const Faixa& f);
  const Canal* canalSe(const std::string& fid) const;
  void aplicarMix(const Projeto& p, bool imediato = false);
  // A faixa soa na mixagem (nem muda, nem fora de um solo), como o último aplicarMix viu.
  bool ativa(const std::string& fid) const;
  void montarRack(const Faixa& f, Canal& c, double bpm, bool imediato);
  // Frames que toda faixa espera pela faixa de rack mais lento (compensação de latência):
  // o som sai tanto depois do agendado. O sidechain, o metrônomo e a automação do mixer
  // andam junto; o render corta esse trecho do começo.
  int latenciaFaixas() const { return latencia_; }

  // Transporte
  void definirAmostras(const Amostras& am) { am_ = &am; }
  void tocar(const Projeto& p, const Amostras& amostras, int desde);
  void agendar();
  double posicao() const;
  void parar();

  // Sequenciamento
  void passo(const Projeto& p, const Amostras& amostras, int n, double t);
  std::optional<Onde> qual(const Faixa& f, int n) const;
  void audio(const Projeto& p, const Faixa& f, const Clipe& cl, const Amostras& amostras, double t, int desde);
  void retomarAudio(const Projeto& p, const Amostras& amostras, int n, double t);
  void calarAudio(double t);
  void bombear(const Projeto& p, double t);
  void clique(double t, bool forte);
  std::optional<ValoresAuto> automatizar(const Projeto& p, const Faixa& f, int n, double t, double d16);

  // Ao vivo
  void ligarVivo(bool liga);
  // Ao vivo, a linha de compasso só é agendada quando faltam menos que isto (s) para ela
  // soar, e não 0,15 s antes como os outros passos: um lançamento até esse tanto antes da
  // linha ainda entra nela. Precisa cobrir um tique atrasado e um buffer do dispositivo.
  void definirAntecedenciaVivo(double s) { antecedenciaVivo_ = s; }
  double antecedenciaVivo() const { return antecedenciaVivo_; }
  void lancar(const Faixa& f, const Clipe* cl);
  void vivoTrocar(int n, double t);
  void calarFaixa(const std::string& fid, double t);

  // Prévias e notas tocadas
  void ouvir(const Projeto& p, const Faixa& f, const std::string& voz);
  void ouvir(const Projeto& p, const Faixa& f, int midi);
  NotaViva notaViva(const Projeto& p, const Faixa& f, int midi, double vel);

  // Instrumentos
  void bateria(const std::string& voz, double t, double v, grafo::No& destino, const Som& som);
  void ruidoEm(double t, double freq, double dur, double vol, grafo::Biquad::Tipo tipo, grafo::No& destino);
  NotaTocando nota(const Som& som, int midi, double t, double dur, double vel, grafo::No& destino);
  std::optional<NotaTocando> amostraNota(const Som& som, int midi, double t, double dur, double vel,
                                         grafo::No& destino);
  std::vector<std::pair<grafo::OndaPtr, double>> tabela(double pos);

  const std::vector<FonteAudio>& fontes() const { return fontes_; }
  size_t numCanais() const { return canais_.size(); }
  const std::vector<std::pair<std::string, std::unique_ptr<Canal>>>& canais() const { return canais_; }
  Tique& tique() { return *tique_; }
  Aleatorio& aleatorio() { return al_; }

 private:
  friend class NotaViva;
  void soltarNota(NotaTocando& h);
  grafo::BufferPtr bufferAmostra(const std::string& id) const;
  double d16() const;
  void compensarLatencias(const Projeto& p, bool imediato);
  double atrasoFaixas() const { return latencia_ / ctx.taxa(); }
  int latencia_ = 0;

  Aleatorio al_;
  std::unique_ptr<Tique> tique_;
  std::vector<std::pair<std::string, std::unique_ptr<Canal>>> canais_;
  std::vector<FonteAudio> fontes_;
  std::vector<grafo::OndaPtr> tabelas_;
  const Projeto* p_ = nullptr;
  DonoDaThread dono_;
  const Amostras* am_ = nullptr;
  grafo::BufferPtr ruido;

  // Cadeia do mestre
  std::shared_ptr<grafo::Ganho> mestre, tetoEnt, tetoSai;
  std::shared_ptr<grafo::Compressor> cola, limite;
  std::shared_ptr<grafo::Modelador> teto;
  std::shared_ptr<grafo::Analisador> medidor;
  // Envios. `ecoEnt` é a entrada do eco: um quantum fora do ciclo, para cada repetição
  // cair na grade (tempoNoCiclo).
  std::shared_ptr<grafo::Convolver> reverb;
  std::shared_ptr<grafo::Atraso> eco, ecoEnt;
  std::shared_ptr<bool> existe_ = std::make_shared<bool>(true);  // os onended sabem se o motor ainda existe
  bool tocando_ = false;
  bool metro_ = false;
  std::optional<double> fimEm_;
  std::vector<Marca> marcas_;
  std::optional<EstadoVivo> vivo_;
  double antecedenciaVivo_ = 0.06;
  int prox_ = 0;
  double tProx_ = 0;
  std::vector<grafo::NoPtr> fixos_;  // nós dos envios que só o grafo segura
};

}  // namespace velmo
