#pragma once
// O grafo de áudio do Velmo: a semântica do Web Audio em C++.
//
// Quem monta o grafo (a thread dona: a da interface no tempo real, a do render no
// offline) cria nós, liga, desliga e agenda eventos de parâmetro por aqui. O
// processamento acontece em quanta de 128 frames, planar, float de 32 bits.
//
// Correspondência com os nomes do padrão, para o código do motor ler como o texto:
//   AudioContext.currentTime        Contexto::agora()
//   destination / sampleRate        Contexto::destino() / taxa()
//   createGain ... createChannelMerger   Contexto::criarGanho() ... criarJuntador()
//   AudioNode.connect/disconnect    No::conectar / No::desconectar
//   channelCount / Mode / Interpretation  No::definirCanais / definirModoContagem / definirInterpretacao
//   AudioParam.value                Parametro::valor() / definirValor()
//   setValueAtTime                  Parametro::definirEm(v, t)
//   linearRampToValueAtTime         Parametro::rampaLinear(v, t)
//   exponentialRampToValueAtTime    Parametro::rampaExponencial(v, t)
//   setTargetAtTime                 Parametro::alvoEm(alvo, t, constanteTempo)
//   setValueCurveAtTime             Parametro::curvaEm(valores, t, duracao)
//   cancelScheduledValues           Parametro::cancelarAgendados(t)
//   cancelAndHoldAtTime             Parametro::cancelarESegurar(t)
//   automationRate                  Parametro::definirTaxaK(bool)
//   start / stop / onended          NoFonte::iniciar / parar / aoTerminar
//   OfflineAudioContext.suspend(t)  ContextoOffline::suspenderEm(t, funcao)
//   decodeAudioData                 decodificar(bytes)
//
// Erros de uso (índice de saída inexistente, rampa exponencial para 0, tempo negativo...)
// lançam ErroGrafo com mensagem em português, como o padrão lança exceções.
#include <atomic>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "grafo/buffer_audio.h"
#include "grafo/dono.h"

namespace velmo::grafo {

constexpr int QUANTUM = 128;
// Canais por ligação suportados (o padrão vai a 32; o sistema usa no máximo 4).
constexpr int MAX_CANAIS = 8;

struct ErroGrafo : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ModoContagem { Max, MaxLimitado, Explicito };  // "max", "clamped-max", "explicit"
enum class Interpretacao { AltoFalantes, Discreta };       // "speakers", "discrete"

class Contexto;
class No;
struct NoRender;
struct ParamRender;

// ---------------------------------------------------------------------------------------
// AudioParam
class Parametro {
 public:
  Parametro(const Parametro&) = delete;
  Parametro& operator=(const Parametro&) = delete;

  // O valor atual: o último calculado pelo render, ou o último atribuído.
  float valor() const;
  // Atribuir `value`: vale desde agora (um setValueAtTime no tempo atual).
  void definirValor(float v);

  Parametro& definirEm(float v, double t);
  Parametro& rampaLinear(float v, double t);
  Parametro& rampaExponencial(float v, double t);
  Parametro& alvoEm(float alvo, double t, double constanteTempo);
  Parametro& curvaEm(const std::vector<float>& valores, double t, double duracao);
  Parametro& cancelarAgendados(double t);
  Parametro& cancelarESegurar(double t);

  bool taxaK() const { return taxaK_; }
  void definirTaxaK(bool k);

  float padrao() const { return padrao_; }
  float minimo() const { return minimo_; }
  float maximo() const { return maximo_; }
  No& dono() const { return *dono_; }

  // Uso interno ------------------------------------------------------------------------
  struct Evento {
    enum Tipo : uint8_t { Valor, Linear, Exponencial, Alvo, Curva, Segurar };
    Evento() = default;
    Evento(Tipo t, double tp, float v) : tipo(t), tempo(tp), valor(v) {}
    Tipo tipo = Valor;
    double tempo = 0;
    float valor = 0;
    double constante = 0;                      // setTarget
    double duracao = 0;                        // setValueCurve
    std::shared_ptr<const std::vector<float>> curva;
    // Rampa cortada por cancelAndHold: o fim e o alvo da rampa original, para refazer o
    // valor segurado a partir do evento que vier antes dela (ver parametro.cpp).
    double fimCortado = -1;
    float alvoCortado = 0;
  };
  Parametro(No* dono, const char* nome, float padrao, float minimo, float maximo, bool taxaK,
            bool kFixa = false);
  ~Parametro();
  ParamRender* render() const { return r_; }
  const char* nome() const { return nome_; }
  const std::vector<Evento>& eventos() const { return eventos_; }

 private:
  void inserir(Evento e);
  void podar();
  void publicar();
  friend class No;
  No* dono_;
  const char* nome_;
  float padrao_, minimo_, maximo_;
  float intrinseco_;
  bool taxaK_, kFixa_;
  std::vector<Evento> eventos_;
  ParamRender* r_;
};

// ---------------------------------------------------------------------------------------
// AudioNode
class No : public std::enable_shared_from_this<No> {
 public:
  virtual ~No();
  No(const No&) = delete;
  No& operator=(const No&) = delete;

  Contexto& contexto() const { return *ctx_; }
  int numeroEntradas() const;
  int numeroSaidas() const;

  void conectar(No& destino, int saida = 0, int entrada = 0);
  void conectar(Parametro& destino, int saida = 0);
  void desconectar();                                  // todas as saídas
  void desconectarSaida(int saida);                    // disconnect(output)
  void desconectar(No& destino);                       // todas as ligações a `destino`
  void desconectar(No& destino, int saida);
  void desconectar(No& destino, int saida, int entrada);
  void desconectar(Parametro& destino);
  void desconectar(Parametro& destino, int saida);

  int canais() const { return canais_; }
  ModoContagem modoContagem() const { return modo_; }
  Interpretacao interpretacao() const { return interp_; }
  void definirCanais(int n);
  void definirModoContagem(ModoContagem m);
  void definirInterpretacao(Interpretacao i);

  // O parâmetro de nome `nome` (o nome do padrão: "gain", "frequency", "Q"...), ou nulo.
  Parametro* parametro(const std::string& nome) const;
  // Uso interno
  NoRender* render() const { return r_; }

 protected:
  No(Contexto& ctx, NoRender* r, int canais, ModoContagem m, Interpretacao i);
  Contexto* ctx_;
  NoRender* r_;
  int canais_;
  ModoContagem modo_;
  Interpretacao interp_;
  std::vector<Parametro*> params_;

 private:
  friend class Contexto;
  friend class Parametro;
  struct Saida {
    No* no;              // nulo quando vai a um parâmetro
    Parametro* param;
    int saida, entrada;
  };
  std::vector<Saida> saidas_;       // ligações que partem deste nó
  int entradasLigadas_ = 0;         // quantas ligações chegam a este nó ou aos seus parâmetros
  void removerSaidas(const std::function<bool(const Saida&)>& filtro);
  // Remove as ligações que passam no filtro; nenhuma: ErroGrafo com `erro`.
  void desconectarSe(const std::function<bool(const Saida&)>& filtro, const char* erro);
  void publicarCanais();
  void validarCanais(int n, ModoContagem m) const;

 protected:
  int limiteCanais_ = 0;            // Panner, Convolver, Compressor: no máximo 2, nunca "max"
  bool canaisFixos_ = false;        // Divisor, Juntador, Destino... contagem fixa
};

using NoPtr = std::shared_ptr<No>;

// AudioScheduledSourceNode
class NoFonte : public No {
 public:
  void iniciar(double quando = 0);
  void parar(double quando = 0);
  // Chamado na thread dona, depois do fim (onended).
  void aoTerminar(std::function<void()> f) { aoTerminar_ = std::move(f); }
  bool iniciado() const { return iniciado_; }
  bool terminou() const;

 protected:
  using No::No;
  void iniciarInterno(double quando, double offset, double duracao);
  bool iniciado_ = false;
  bool terminado_ = false;
  std::function<void()> aoTerminar_;
  friend class Contexto;
};

class Destino : public No {
 public:
  int maximoCanais() const { return MAX_CANAIS; }

 private:
  friend class Contexto;
  Destino(Contexto& ctx, int canais);
};

class Ganho : public No {
 public:
  Parametro ganho;

 private:
  friend class Contexto;
  explicit Ganho(Contexto& ctx);
};

class Biquad : public No {
 public:
  enum class Tipo { PassaBaixa, PassaAlta, PassaBanda, PrateleiraBaixa, PrateleiraAlta, Pico, Rejeita, PassaTudo };
  Parametro frequencia, detune, q, ganho;
  Tipo tipo() const { return tipo_; }
  void definirTipo(Tipo t);
  // getFrequencyResponse: magnitude e fase para cada frequência (Hz), com os valores atuais.
  void respostaEmFrequencia(const std::vector<float>& hz, std::vector<float>& magnitude,
                            std::vector<float>& fase) const;

 private:
  friend class Contexto;
  explicit Biquad(Contexto& ctx);
  Tipo tipo_ = Tipo::PassaBaixa;
};

class Compressor : public No {
 public:
  Parametro limiar, joelho, razao, ataque, soltura;
  // `reduction`: redução de ganho atual em dB (≤ 0).
  float reducao() const;

 private:
  friend class Contexto;
  explicit Compressor(Contexto& ctx);
};

class Modelador : public No {  // WaveShaper
 public:
  enum class Sobreamostragem { Nenhuma, X2, X4 };
  void definirCurva(std::vector<float> curva);   // vazia = sem curva (passa direto)
  const std::vector<float>& curva() const { return curva_; }
  void definirSobreamostragem(Sobreamostragem s);
  Sobreamostragem sobreamostragem() const { return sobre_; }

 private:
  friend class Contexto;
  explicit Modelador(Contexto& ctx);
  std::vector<float> curva_;
  Sobreamostragem sobre_ = Sobreamostragem::Nenhuma;
};

class Convolver : public No {
 public:
  // `normalize` vale no momento em que o buffer é atribuído, como no padrão.
  void definirNormalizar(bool n) { normalizar_ = n; }
  bool normalizar() const { return normalizar_; }
  void definirBuffer(BufferPtr b);    // 1, 2 ou 4 canais, na taxa do contexto
  BufferPtr buffer() const { return buffer_; }

 private:
  friend class Contexto;
  explicit Convolver(Contexto& ctx);
  bool normalizar_ = true;
  BufferPtr buffer_;
};

class Atraso : public No {  // Delay
 public:
  Parametro tempo;
  double tempoMaximo() const { return maximo_; }

 private:
  friend class Contexto;
  Atraso(Contexto& ctx, double maximo);
  double maximo_;
};

class PanEstereo : public No {  // StereoPanner
 public:
  Parametro pan;

 private:
  friend class Contexto;
  explicit PanEstereo(Contexto& ctx);
};

class Analisador : public No {
 public:
  int tamanhoFft() const { return fft_; }
  void definirTamanhoFft(int n);  // potência de 2 de 32 a 32768
  double suavizacao = 0.8;        // smoothingTimeConstant
  double minDecibeis = -100, maxDecibeis = -30;
  // getFloatTimeDomainData: os últimos min(n, fftSize) frames (mistura mono).
  void lerTempo(float* destino, size_t n) const;
  void lerTempoBytes(uint8_t* destino, size_t n) const;
  // getFloatFrequencyData: fftSize/2 valores em dB (janela de Blackman, suavização).
  void lerFrequencias(float* destino, size_t n);

 private:
  friend class Contexto;
  explicit Analisador(Contexto& ctx);
  int fft_ = 2048;
  std::vector<float> suavizado_;
};

class OndaPeriodica {
 public:
  // Tabelas de banda limitada, uma por faixa de altura (como a referência do padrão).
  OndaPeriodica(double taxa, const std::vector<float>& real, const std::vector<float>& imag,
                bool semNormalizar);
  int tamanho() const { return tamanho_; }
  int faixas() const { return int(tabelas_.size()); }
  const float* tabela(int faixa) const { return tabelas_[size_t(faixa)].data(); }
  float frequenciaMinima() const { return fMin_; }

 private:
  int tamanho_;
  float fMin_;
  std::vector<std::vector<float>> tabelas_;
};
using OndaPtr = std::shared_ptr<const OndaPeriodica>;

class Oscilador : public NoFonte {
 public:
  enum class Tipo { Seno, Quadrada, DenteDeSerra, Triangulo, Personalizada };
  Parametro frequencia, detune;
  Tipo tipo() const { return tipo_; }
  void definirTipo(Tipo t);                // Personalizada exige definirOnda
  void definirOnda(OndaPtr onda);

 private:
  friend class Contexto;
  explicit Oscilador(Contexto& ctx);
  Tipo tipo_ = Tipo::Seno;
};

class FonteBuffer : public NoFonte {  // AudioBufferSource
 public:
  Parametro taxaReproducao, detune;
  void definirBuffer(BufferPtr b);
  BufferPtr buffer() const { return buffer_; }
  void definirLoop(bool l);
  void definirInicioLoop(double s);
  void definirFimLoop(double s);
  bool loop() const { return loop_; }
  // start(when, offset, duration); duracao < 0 = até o fim.
  void iniciar(double quando = 0, double offset = 0, double duracao = -1);

 private:
  friend class Contexto;
  explicit FonteBuffer(Contexto& ctx);
  void publicarLoop();
  BufferPtr buffer_;
  bool loop_ = false;
  double inicioLoop_ = 0, fimLoop_ = 0;
};

class Constante : public NoFonte {  // ConstantSource
 public:
  Parametro deslocamento;  // offset

 private:
  friend class Contexto;
  explicit Constante(Contexto& ctx);
};

class Divisor : public No {  // ChannelSplitter
 private:
  friend class Contexto;
  Divisor(Contexto& ctx, int saidas);
};

class Juntador : public No {  // ChannelMerger
 private:
  friend class Contexto;
  Juntador(Contexto& ctx, int entradas);
};

// ---------------------------------------------------------------------------------------
// BaseAudioContext
struct Processador;      // o lado do render
struct Comando;

class Contexto {
 public:
  virtual ~Contexto();
  Contexto(const Contexto&) = delete;
  Contexto& operator=(const Contexto&) = delete;

  double agora() const;          // currentTime: frames renderizados / taxa
  double taxa() const { return taxa_; }
  Destino& destino() { return *destino_; }

  std::shared_ptr<Ganho> criarGanho();
  std::shared_ptr<Biquad> criarBiquad();
  std::shared_ptr<Compressor> criarCompressor();
  std::shared_ptr<Modelador> criarModelador();
  std::shared_ptr<Convolver> criarConvolver();
  std::shared_ptr<Atraso> criarAtraso(double tempoMaximo = 1.0);
  std::shared_ptr<PanEstereo> criarPanner();
  std::shared_ptr<Analisador> criarAnalisador();
  std::shared_ptr<Oscilador> criarOscilador();
  std::shared_ptr<FonteBuffer> criarFonteBuffer();
  std::shared_ptr<Constante> criarConstante();
  std::shared_ptr<Divisor> criarDivisor(int saidas = 6);
  std::shared_ptr<Juntador> criarJuntador(int entradas = 6);
  OndaPtr criarOndaPeriodica(const std::vector<float>& real, const std::vector<float>& imag,
                             bool semNormalizar = false);

  // Na thread dona: chama os onended pendentes e libera nós que terminaram e que
  // ninguém mais segura. O contexto offline chama sozinho a cada quantum; no tempo
  // real a interface chama no seu timer.
  void processarPendentes();

  // Uso interno
  Processador& processador() { return *proc_; }
  void enviar(Comando* c);
  OndaPtr ondaBasica(Oscilador::Tipo t);
  size_t nosRegistrados() const { return nos_.size(); }
  bool tempoReal() const { return tempoReal_; }
  // O contexto passa a ser da thread atual (criado numa, usado noutra).
  void adotarThread() { dono_.adotar(); }

 protected:
  Contexto(double taxa, int canais, bool tempoReal);
  DonoDaThread dono_;  // quem cria nós, liga e agenda (debug: VELMO_DONO)
  template <class T, class... A> std::shared_ptr<T> registrar(A&&... a);
  void drenarRetorno();
  void reservar(size_t n);
  void liberar();
  void aposQuantum();
  bool avisarTerminadas();

  double taxa_;
  bool tempoReal_;
  bool destruindo_ = false;
  bool verificarLiberacao_ = false, liberacoesPendentes_ = false;
  int quantaDesdeLiberacao_ = 0;
  size_t capacidade_ = 0;
  std::unique_ptr<Processador> proc_;
  std::shared_ptr<Destino> destino_;
  std::vector<std::shared_ptr<No>> nos_;
  std::vector<Comando*> adiados_;
  std::deque<Comando*> transbordo_;
  std::vector<No*> terminadasLidas_;
  OndaPtr ondas_[4];
  friend class No;
  friend class NoFonte;
};

class ContextoOffline : public Contexto {
 public:
  ContextoOffline(int canais, size_t frames, double taxa);
  ~ContextoOffline() override;
  size_t frames() const { return frames_; }
  // Pausa no primeiro limite de quantum em ou depois de `t` e roda `f` antes de seguir.
  void suspenderEm(double t, std::function<void()> f);
  // Renderiza tudo (startRendering). `progresso` recebe a fração feita, se dado.
  BufferPtr renderizar(const std::function<void(double)>& progresso = {});
  // Com mais de um núcleo, o render divide ramos independentes com uma segunda thread
  // (mesmo resultado, bit a bit). Desligável para comparar.
  void definirParalelo(bool p) { paralelo_ = p; }

 private:
  size_t frames_;
  int canais_;
  std::vector<std::pair<uint64_t, std::function<void()>>> suspensoes_;
  // O buffer de saída nasce com o contexto, como o da referência: o render não paga as
  // páginas novas.
  std::shared_ptr<BufferAudio> saida_;
  bool paralelo_ = true;
};

// ---------------------------------------------------------------------------------------
// A entrada de áudio vista da thread de áudio: quem consome só copia o bloco (numa fila
// sem trava) e volta; nada de alocar, travar ou escrever em disco aqui.
class ConsumidorEntrada {
 public:
  virtual ~ConsumidorEntrada() = default;
  // `quadro`: o relógio de frames do dispositivo no primeiro frame do bloco (o mesmo
  // relógio da saída: o frame k da entrada chegou junto do frame k da saída).
  virtual void entrada(const float* intercalado, int frames, int canais, int64_t quadro) noexcept = 0;
};

// O dispositivo de áudio, entrada e saída juntas: a interface pequena que o contexto em
// tempo real usa (RtAudio ou falso).
class Dispositivo {
 public:
  // Preenche `frames` frames intercalados de saída; `entrada` traz os mesmos frames da
  // entrada (intercalados, `canaisEntrada()` canais) ou é nula sem entrada aberta.
  using Callback = std::function<void(float* saida, const float* entrada, int frames)>;
  virtual ~Dispositivo() = default;
  // Pede entrada no próximo `abrir` (0 canais: só saída); `nome` vazio é a entrada padrão.
  void pedirEntrada(int canais, std::string nome = {}) {
    canaisEntrada_ = canais;
    nomeEntrada_ = std::move(nome);
  }
  int canaisEntrada() const { return canaisEntrada_; }
  virtual bool abrir(int canais, double taxa, int framesPorBuffer, Callback cb, std::string& erro) = 0;
  virtual bool iniciar(std::string& erro) = 0;
  virtual void parar() = 0;
  virtual double latenciaSegundos() const = 0;
  virtual double latenciaEntradaSegundos() const { return 0; }
  virtual double taxa() const = 0;

 protected:
  int canaisEntrada_ = 0;
  std::string nomeEntrada_;
};

// RtAudio; `api` "" escolhe a padrão, ou "pulse", "alsa", "jack", "core".
std::unique_ptr<Dispositivo> dispositivoRtAudio(const std::string& api = "");

// Dispositivo de teste: quem chama bombear() faz o papel da thread de áudio.
class DispositivoFalso : public Dispositivo {
 public:
  bool abrir(int canais, double taxa, int framesPorBuffer, Callback cb, std::string& erro) override;
  bool iniciar(std::string&) override { ativo_ = true; return true; }
  void parar() override { ativo_ = false; }
  double latenciaSegundos() const override { return latencia_; }
  double taxa() const override { return taxa_; }
  // Pede `frames` frames ao callback e devolve-os intercalados.
  void bombear(float* intercalado, int frames) { if (cb_) cb_(intercalado, nullptr, frames); }
  // O mesmo, entregando `frames` frames de entrada (`canaisEntrada()` canais).
  void bombear(float* saida, const float* entrada, int frames) { if (cb_) cb_(saida, entrada, frames); }
  int canais() const { return canais_; }
  double latencia_ = 0.01;

 private:
  Callback cb_;
  int canais_ = 2;
  double taxa_ = 44100;
  bool ativo_ = false;
};

class ContextoTempoReal : public Contexto {
 public:
  // Abre o dispositivo; lança ErroGrafo com o motivo se não conseguir.
  ContextoTempoReal(std::unique_ptr<Dispositivo> disp, double taxa = 44100, int canais = 2,
                    int framesPorBuffer = 256);
  ~ContextoTempoReal() override;
  bool iniciar(std::string& erro);
  void parar();
  double latenciaSaida() const;   // outputLatency em segundos
  Dispositivo& dispositivo() { return *disp_; }
  // Quem recebe a entrada (nulo: ninguém). Troca na thread dona; o callback lê atômico.
  void definirEntrada(ConsumidorEntrada* c) { entrada_.store(c, std::memory_order_release); }
  // Frames entregues ao dispositivo desde o início (o relógio do callback).
  int64_t quadrosEntregues() const { return quadro_.load(std::memory_order_acquire); }

 private:
  void callback(float* intercalado, const float* entrada, int frames);
  std::atomic<ConsumidorEntrada*> entrada_{nullptr};
  std::atomic<int64_t> quadro_{0};
  std::unique_ptr<Dispositivo> disp_;
  int canais_;
  std::vector<float> bloco_;      // um quantum planar já renderizado
  std::vector<float*> ptr_;
  int usados_ = QUANTUM;          // frames do bloco já entregues
};

// ---------------------------------------------------------------------------------------
// decodeAudioData: WAV, AIFF, FLAC, Ogg e MP3 da memória, reamostrado a `taxa` Hz.
//
// O que a decodificação aceita. Bem acima do que um usuário usa; além disso o arquivo é
// recusado antes de ocupar memória (um cabeçalho pequeno não pode pedir gigabytes).
constexpr int MAX_CANAIS_AUDIO = MAX_CANAIS;
constexpr double TAXA_MIN_AUDIO = 3000, TAXA_MAX_AUDIO = 768000;
// Duração vezes canais: 60 min em mono, 30 min em estéreo, 7,5 min em 8 canais.
constexpr double MAX_SEGUNDOS_CANAL = 3600;

struct Decodificado {
  BufferPtr buffer;
  std::string erro;   // em português quando buffer é nulo
  bool ok() const { return buffer != nullptr; }
};
Decodificado decodificar(const void* dados, size_t tamanho, double taxa = 44100.0);
inline Decodificado decodificar(const std::vector<uint8_t>& bytes, double taxa = 44100.0) {
  return decodificar(bytes.data(), bytes.size(), taxa);
}
// Por que o decodificador recusou estes bytes, no texto técnico dele (inglês), para o
// registro; o usuário vê uma frase em português. Vazio quando ele aceita.
std::string detalheDoDecodificador(const void* dados, size_t tamanho);

}  // namespace velmo::grafo
