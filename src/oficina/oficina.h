#pragma once
// O espaço de trabalho sem widgets: o estado, o ciclo de mudança, arquivos,
// desfazer, salvamento automático, a linha de aviso e o transporte.
// Tudo roda na thread da interface; os temporizadores vêm de um Relogio.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oficina/audio.h"
#include "oficina/estado.h"
#include "oficina/exportacao.h"
#include "oficina/relogio.h"
#include "oficina/vista.h"
#include "oficina/salvamento.h"
#include "projeto/armazem.h"
#include "projeto/historia.h"

namespace velmo::oficina {

inline constexpr int ESPERA_AUTOSALVAR_MS = 700;
inline constexpr int AVISO_MS = 2600;

inline constexpr const char* MSG_NADA_DESFAZER = "Nada para desfazer.";
inline constexpr const char* MSG_NADA_REFAZER = "Nada para refazer.";
inline constexpr const char* MSG_NAO_ABRI = "Não consegui abrir esse projeto.";
inline constexpr const char* MSG_SALVO = "Projeto salvo com os áudios dentro.";
inline constexpr const char* MSG_NOVO = "Projeto novo. ⌘Z volta o anterior.";
inline constexpr const char* MSG_DEMO = "Demo carregada. ⌘Z volta o anterior.";
inline constexpr const char* MSG_ESTICADO = "Áudio esticado no andamento do projeto.";
inline constexpr const char* MSG_GERANDO_WAV = "Gerando o WAV…";
inline constexpr const char* MSG_WAV_NAO_SALVO = "WAV não salvo.";
inline constexpr const char* MSG_STEMS_PRONTOS = "Stems prontos: um WAV por faixa, todos começando no compasso 1.";
inline constexpr const char* MSG_STEMS_NAO_SALVOS = "Stems não salvos.";
inline constexpr const char* MSG_ALS_PRONTO =
    "Pronto: abra o zip e dê dois cliques no .als dentro da pasta. Precisa do Ableton Live 12.";

// O que redesenhar depois de uma mudança: tudo (padrão), nada, ou uma função.
struct Redesenho {
  enum Tipo { Tudo, Nada, Funcao } tipo = Tudo;
  std::function<void()> fn;
  static Redesenho tudo() { return {}; }
  static Redesenho nada() { return {Nada, {}}; }
  static Redesenho com(std::function<void()> f) { return {Funcao, std::move(f)}; }
};

struct OpcoesMudar {
  bool historico = true;
  Redesenho redesenhar;
};

// Textos e contas da barra de cima que não dependem de widgets.
std::string textoPosicao(double casa);                 // 37 → "3.2.2"
double bpmDoTexto(const std::string& texto);           // "" → 124, "250" → 200, "127.3" → 127.5
std::string nomeLimpo(const std::string& nome);        // "a/b" → "a-b"
std::string nomeDoProjeto(const std::string& texto);   // aparado; vazio → "Sem nome"
std::string tituloJanela(const Projeto& p);            // "{nome} · Velmo DAW"
std::string textoTom(const Tom& t);                    // "Dó menor (5A)"
std::string textoNumero(double v);                     // 124 → "124", 127.5 → "127.5"
std::string nomeDoWav(const Projeto& p);               // "{nome} {bpm}BPM {camelot}.wav", limpo

class Oficina {
 public:
  // `armazem` pode ser nulo (sem armazenamento local: nada é salvo nem restaurado).
  Oficina(Vista& vista, Relogio& relogio, Audio audio, Armazem* armazem);
  ~Oficina();

  Estado est;
  Historia historia;

  // --- ciclo de mudança ---
  void mudar(const std::function<void(Projeto&)>& fn, OpcoesMudar op = {});
  void mudar(const std::function<void(Projeto&)>& fn, bool historico, Redesenho r = {}) {
    mudar(fn, OpcoesMudar{historico, std::move(r)});
  }
  // Deslizadores: um arrasto é um passo de desfazer; só o motor e o autosave acompanham.
  void deslizar(const std::function<void(Projeto&)>& fn);
  void terminarDeslize(Redesenho r = Redesenho::nada());
  // Gestos de ponteiro: a foto no começo, empurrada no fim quando algo mudou.
  std::string fotoGesto() const;
  void terminarGesto(std::string foto, bool mudou, Redesenho r = {});
  void agendarAutoSalvar();
  void autoSalvar();
  bool autoSalvarPendente() const;

  // --- aviso ---
  void aviso(const std::string& txt, int ms = AVISO_MS);
  const std::string& textoAviso() const { return avisoTexto_; }
  bool avisoVisivel() const { return avisoVisivel_; }

  // --- áudio ---
  MotorOficina* garantirAudio();
  MotorOficina* motor() { return motor_.get(); }
  const std::string& erroAudio() const { return erroAudio_; }
  Decodificado decodificar(const Bytes& bytes) const;
  // Pede, numa thread de trabalho, as versões esticadas que o arranjo toca e ainda não
  // estão no cache; devolve quantas foram pedidas agora. Quando ficam prontas entram no
  // cache (nesta thread) e o aviso diz que o áudio foi esticado.
  int aquecerWarps();
  bool esticando() const { return !esticando_.empty(); }

  // --- consultas ---
  Faixa* faixa(const std::string& id);
  Clipe* clipeSel();
  void selecionarPrimeira();

  // --- arquivos e projetos ---
  bool baixar(std::string_view dados, const std::string& nome) { return baixarEm(dados, nome).has_value(); }
  // Como baixar, devolvendo o caminho escrito.
  std::optional<std::string> baixarEm(std::string_view dados, const std::string& nome);
  void salvarArquivo();
  void abrirArquivo(const std::string& caminho);
  void trocarProjeto(Projeto p, const std::string& msg, std::vector<AmostraPtr> amostras = {});
  void desfazer(bool refazer = false);
  void novo();
  void demo();
  void iniciar();

  // --- barra de cima ---
  void definirNome(const std::string& texto);
  void definirBpm(const std::string& texto);
  void definirRaiz(int raiz);
  void definirModo(const std::string& modo);
  void alternarLoop();
  void alternarMetro();
  void alternarGravar();
  bool metroLigado() const { return motor_ && motor_->metro(); }

  // --- transporte ---
  void tocar(std::optional<int> desde = std::nullopt);
  void parar();
  void alternar();
  void irPara(double casa);
  void voltarAoComeco();
  bool tocando() const { return motor_ && motor_->tocando(); }

  // --- exportação ---
  void exportarMidi();
  void exportarWav();
  void exportarStems();
  void exportarAbleton();
  bool podeExportarAudio() const { return bool(audio_.renderizador); }
  void cancelarExportacao();
  bool exportando() const { return exportacao_ != nullptr; }
  bool podeExportarWav() const { return bool(audio_.prepararWav); }

  // --- laço de quadros ---
  void pedirQuadro();
  // Um quadro; devolve se outro é preciso (algo ainda se move).
  bool quadro();
  bool quadroPedido() const { return quadroPedido_; }
  // Fração da barra de nível com a queda lenta guardada em `quedas` sob `chave`.
  double barraNivel(double nivel, const std::string& chave);
  const std::map<std::string, double>& quedas() const { return quedas_; }

 private:
  Vista& vista_;
  Audio audio_;
  Armazem* armazem_;
  Salvamento salvamento_;
  std::unique_ptr<MotorOficina> motor_;
  std::string erroAudio_;
  std::unique_ptr<Temporizador> tAutoSalvar_;
  std::unique_ptr<Temporizador> tAviso_;
  std::string avisoTexto_;
  bool avisoVisivel_ = false;
  bool quadroPedido_ = false;
  std::map<std::string, double> quedas_;
  std::unique_ptr<Exportacao> exportacao_;
  std::function<void(Exportacao&)> aoAndar_, aoTerminar_;
  void comecarTrabalho(std::unique_ptr<Exportacao> e, std::function<void(Exportacao&)> andar,
                       std::function<void(Exportacao&)> terminar);
  void comecarZip(std::unique_ptr<Exportacao> e, const std::string& nome, const std::string& falha,
                  std::function<void(bool salvo)> depois);
  std::unique_ptr<Temporizador> tExportacao_;
  double segundosExportacao_ = 0;
  struct Esticando;
  std::vector<std::unique_ptr<Esticando>> esticando_;
  std::unique_ptr<Temporizador> tEsticar_;
  void acompanharEsticar();
  void acompanharExportacao();
  void terminarWav(Exportacao& e);

  void redesenhar(const Redesenho& r);
  void avisoSemSaida();
  AmostraPtr amostraDecodificada(const std::string& id, const std::string& nome, BytesPtr bytes,
                                 std::string* erro);
};

}  // namespace velmo::oficina
