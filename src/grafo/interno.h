#pragma once
// O lado do render do grafo. Tudo aqui é tocado só pela thread de áudio (ou pela
// thread do render offline), exceto onde está marcado como atômico. A thread dona
// muda estas estruturas apenas por Comandos, que chegam por uma fila sem trava e
// valem no próximo limite de quantum; toda memória que um comando põe em uso foi
// alocada pela thread dona, e toda memória que ele tira de uso volta com ele.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

#include "grafo/grafo.h"

// Laços quentes ganham um clone AVX2/FMA escolhido na carga (ifunc). Só com GCC em x86-64
// Linux e fora dos sanitizers (o resolvedor roda antes deles).
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VELMO_CLONES_AVX2 __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELMO_CLONES_AVX2
#endif

namespace velmo::grafo {

struct Processador;

// Um quantum de áudio com até MAX_CANAIS canais. `dados` pode apontar para a memória de
// outro barramento (entrada única repassada sem cópia): quem lê não escreve.
struct Barramento {
  int canais = 1;
  bool silencio = true;
  const float* dados[MAX_CANAIS] = {};
  float* proprio[MAX_CANAIS] = {};  // memória própria
  // Sem inicializar de propósito: só os canais usados chegam a tocar as páginas.
  std::unique_ptr<float[]> memoria;

  void reservar(int cap) {
    memoria.reset(new float[size_t(cap) * QUANTUM]);
    for (int c = 0; c < MAX_CANAIS; ++c) proprio[c] = c < cap ? memoria.get() + size_t(c) * QUANTUM : nullptr;
    capacidade = cap;
    usarProprio();
  }
  void usarProprio() {
    for (int c = 0; c < MAX_CANAIS; ++c) dados[c] = proprio[c];
  }
  float* escrever(int c) { return proprio[c]; }
  void zerar(int n) {
    canais = n;
    usarProprio();
    for (int c = 0; c < n; ++c) std::memset(proprio[c], 0, sizeof(float) * QUANTUM);
    silencio = true;
  }
  int capacidade = 0;
};

struct Ligacao {
  NoRender* origem;
  int saida;
  bool volta = false;  // fecha um ciclo num Delay: lida com um quantum de atraso
};

// Uma ligação que sai de um nó: para a entrada `entrada` de `no`, ou para `param`.
struct Aresta {
  NoRender* no;
  ParamRender* param;
  int entrada;
  int saida;
};

struct EntradaRender {
  // As ligações vivas neste quantum, refeitas a cada mudança de atividade a partir das
  // arestas dos nós vivos (assim um nó parado não custa nada a quem o recebe). A
  // capacidade vem da thread dona e cobre todas as ligações.
  std::vector<Ligacao> vivas;
  Barramento bus;
  int ligacoesDono = 0, capDono = 0;  // só da thread dona
};

// O frame em que uma suspensão pedida para `t` acontece.
uint64_t frameDaSuspensao(double t, double taxa);

struct ParamRender {
  struct Ev {
    Parametro::Evento::Tipo tipo;
    double tempo;      // início (ou fim, nas rampas)
    double valor;
    double constante, duracao;
    const std::vector<float>* curva;
    double t0, v0;     // ponto de partida de uma rampa que siga este evento
    double vAntes;     // valor logo antes (setTarget parte daqui)
    double fimCortado; // ver Parametro::Evento
    float alvoCortado;
    bool levada;       // rampa levada inteira ao início de uma fonte tardia (ver avaliarEventos)
  };
  std::vector<Ev> eventos;
  std::vector<std::shared_ptr<const std::vector<float>>> curvas;  // mantém as curvas vivas
  size_t cursor = 0;
  float intrinseco = 0;
  float minimo = -3.4e38f, maximo = 3.4e38f;
  bool taxaK = false;
  // Sem eventos e sem entradas, o valor do quantum anterior continua valendo: calcular()
  // é pulado até que um comando ou uma mudança de ligações o desmarque.
  bool estavel = false;
  // Como a implementação de referência: a linha do tempo de uma fonte só começa a valer
  // quando ela começa a tocar (antes disso a fonte não é processada); eventos anteriores
  // a esse quantum passam para o início dele.
  bool jaCalculado = false;
  double taxa = 0;
  double tempoInicio = -1;  // tempo do primeiro quantum calculado (fonte): o deslocamento vale para sempre
  bool curvaApagada = false;
  // Fonte de buffer: no quantum do início, uma rampa linear levada inteira para ele ainda
  // dá o valor de partida (a exponencial e o oscilador já usam o alvo).
  bool partidaNoInicio = false;  // deslocarPassados tirou uma curva já acabada (ainda conta como evento)
  void deslocarPassados(double t);
  std::vector<Ligacao> vivas;     // entradas de áudio vivas no parâmetro (como EntradaRender)
  int ligacoesDono = 0, capDono = 0;  // só da thread dona
  int ligacoes = 0;                   // o mesmo número, do lado do render (vivas ou não)
  NoRender* noDono = nullptr;
  Barramento bus;                 // a soma delas (mono)
  std::atomic<float> ultimo{0};
  float valores[QUANTUM];
  bool constante = true;          // valores[0] vale para o quantum todo

  // Calcula os valores do quantum que começa no frame `f`.
  void calcular(Processador& m, uint64_t f);
  void valorDoQuantum(float v, uint64_t f, double sr);
  double intrinsecoEm(double t, size_t& i) const;
  bool temEventos() const { return !eventos.empty(); }
  // Valores por amostra neste quantum, no critério da referência: alguma ligação de áudio
  // ou uma linha do tempo com algo a calcular (não só um setValue já passado).
  bool porAmostra(uint64_t f, double sr) const;
};

struct NoRender {
  virtual ~NoRender() {
    for (auto* p : params) delete p;
  }
  No* dono = nullptr;
  // Espelho de `seguintes`, só da thread dona (ela monta a lista nova e a envia).
  std::vector<Aresta> espelhoSeguintes;
  int numEntradas = 1, numSaidas = 1;
  std::vector<EntradaRender> entradas;
  std::vector<Barramento> saidas;
  std::vector<Aresta> seguintes;  // as ligações que saem deste nó
  std::vector<ParamRender*> params;
  int canais = 2;
  ModoContagem modo = ModoContagem::Max;
  Interpretacao interp = Interpretacao::AltoFalantes;

  // Delay num ciclo: a soma das ligações de volta do quantum anterior.
  Barramento volta;
  // Atividade: um nó é processado quando está no fecho, para frente, dos nós acordados.
  bool acordado = false;
  bool fonte = false;
  bool atraso = false;     // Delay: pode quebrar ciclos
  bool emCiclo = false;
  // Lido por um ciclo sem Delay antes de ser processado no quantum: quem o lê recebe a
  // saída do quantum anterior, que por isso fica na memória do próprio nó.
  bool guardarSaida = false;
  // Não dorme em silêncio enquanto houver ligações nas entradas (ver Juntador).
  bool acordadoLigado = false;
  // O render sabe quantas ligações o nó recebe (Juntador, Convolver).
  bool contaLigacoes = false;
  int entradasLigadas = 0;    // do lado do render
  int entradasTerminadas = 0;  // dessas, as que vêm de fontes que já acabaram
  bool puxadoSempre = false;  // Analyser: processado mesmo sem chegar ao destino
  bool removido = false;
  bool naRaiz = false;
  uint32_t marcaAlcance = 0, marcaVisita = 0, marcaEmitido = 0;
  uint8_t visitando = 0;
  // Render offline em duas threads: `lado` (0 o render, 1 a ajudante) fica com a raiz do
  // ramo a vida toda (o ramo não troca de núcleo, e de cache, a cada arranjo).
  int32_t ramo = -1;   // índice do ramo independente neste arranjo (-1: fora de ramo)
  int8_t lado = -1;
  std::atomic<bool> dormente{true};

  // Prepara as saídas (canais) e processa um quantum; as entradas e os parâmetros já
  // estão calculados. `f` é o frame do início do quantum.
  virtual void processar(Processador& m, uint64_t f) = 0;
  // Canais da saída k quando não depende das entradas.
  bool entradasSilenciosas() const {
    for (auto& e : entradas)
      if (!e.bus.silencio) return false;
    return true;
  }
};

// Fonte agendada: start/stop em frames (com a fração do tempo exato).
struct FonteRender : NoRender {
  FonteRender() { fonte = true; }
  double inicio = -1, fim = 1e300;   // tempos em segundos
  double inicioDono = -1;            // o tempo pedido em start(); só da thread dona
  uint64_t frameInicio = UINT64_MAX, frameFim = UINT64_MAX;
  uint64_t frameFimParada = UINT64_MAX, frameFimNatural = UINT64_MAX;
  virtual void aoIniciar(double /*offset*/, double /*duracao*/, Processador&) {}
  // A fonte acaba sozinha (fim do buffer) no frame `fr`.
  void acabarEm(uint64_t fr) {
    frameFimNatural = fr;
    frameFim = std::min(frameFimParada, frameFimNatural);
  }
  bool agendada = false, terminada = false;
  std::atomic<bool> terminouAtomico{false};
  // Frames [a, b) deste quantum em que a fonte toca.
  bool janela(uint64_t f, int& a, int& b) const {
    if (frameInicio >= f + QUANTUM || frameFim <= f || frameFim <= frameInicio) return false;
    a = frameInicio > f ? int(frameInicio - f) : 0;
    b = frameFim < f + QUANTUM ? int(frameFim - f) : QUANTUM;
    return a < b;
  }
};

struct Comando {
  virtual ~Comando() = default;
  virtual void aplicar(Processador& m) = 0;
  // No offline o comando vale na hora; os que liberam memória do render só são
  // destruídos depois do quantum seguinte.
  virtual bool adiar() const { return false; }
};

template <class F>
struct ComandoFuncao : Comando {
  explicit ComandoFuncao(F&& f, bool ad = false) : fn(std::move(f)), ad_(ad) {}
  void aplicar(Processador& m) override { fn(m); }
  bool adiar() const override { return ad_; }
  F fn;
  bool ad_;
};

// Fila de um produtor e um consumidor, sem trava, de capacidade fixa.
template <class T>
class FilaSpsc {
 public:
  explicit FilaSpsc(size_t cap) : buf_(cap + 1) {}
  bool empurrar(T v) {
    size_t c = cauda_.load(std::memory_order_relaxed), n = (c + 1) % buf_.size();
    if (n == cabeca_.load(std::memory_order_acquire)) return false;
    buf_[c] = v;
    cauda_.store(n, std::memory_order_release);
    return true;
  }
  bool tirar(T& v) {
    size_t h = cabeca_.load(std::memory_order_relaxed);
    if (h == cauda_.load(std::memory_order_acquire)) return false;
    v = buf_[h];
    cabeca_.store((h + 1) % buf_.size(), std::memory_order_release);
    return true;
  }
  bool cheia() const {
    size_t c = cauda_.load(std::memory_order_relaxed);
    return (c + 1) % buf_.size() == cabeca_.load(std::memory_order_acquire);
  }

 private:
  std::vector<T> buf_;
  alignas(64) std::atomic<size_t> cabeca_{0};
  alignas(64) std::atomic<size_t> cauda_{0};
};

// Trabalho que a thread ajudante faz quando não tem nós a processar (a cauda do
// convolver). `passo` faz um pedaço e diz se havia algo; nunca espera.
struct TrabalhoDeFundo {
  virtual ~TrabalhoDeFundo() = default;
  virtual bool passo() = 0;
};

class Ajudante;

struct Passo {
  NoRender* no;
  enum : uint8_t { Processar } tipo;
};

struct Processador {
  explicit Processador(double taxa, bool tempoReal);
  ~Processador();
  double taxa;
  bool tempoReal;
  std::atomic<uint64_t> frame{0};  // início do próximo quantum
  NoRender* destino = nullptr;

  // Listas de trabalho com capacidade dada pela thread dona (nunca crescem aqui).
  std::vector<NoRender*> raizes, vivos, pilha;
  std::vector<Passo> ordem;
  std::vector<FonteRender*> pendentes;    // fontes agendadas ainda por começar (ordenadas)
  std::vector<NoRender*> atrasos;         // Delays vivos
  // Fontes vivas que ninguém puxa neste arranjo (fora de `ordem`): só o fim delas anda.
  std::vector<FonteRender*> retidas;
  size_t capacidade = 0;
  bool refazer = true;
  uint32_t geracao = 1;

  FilaSpsc<Comando*> entrada{1 << 16};
  FilaSpsc<Comando*> retorno{1 << 16};
  FilaSpsc<FonteRender*> terminadas{1 << 16};
  std::vector<FonteRender*> terminadasAtraso;  // as que não couberam na fila (capacidade reservada)

  std::vector<Comando*> aplicados;        // devolvidos ao fim do quantum
  uint32_t gAlcance = 0;

  // Offline com mais de um núcleo: ramos independentes que desembocam no nó de maior
  // entrada (o barramento das notas) são divididos com uma thread ajudante. Cada thread
  // faz primeiro os seus ramos e depois pega os que a outra ainda não começou. Cada nó é
  // processado inteiro por uma thread só, e o que muda o estado do processador (atividade,
  // fontes terminadas) é feito depois, na ordem de sempre: o resultado é idêntico ao
  // serial.
  struct Ramo {
    uint32_t ini, fim;  // em `nosRamos`, na ordem de `ordem`
    int lado;
  };
  std::shared_ptr<Ajudante> ajudante;
  std::vector<NoRender*> nosRamos, fecho;
  std::vector<Ramo> ramos, ramosLado[2];
  std::vector<uint32_t> cursorRamo;
  size_t indiceJuncao = 0;  // em `ordem`: a junção; os nós fora de ramo antes dela vêm antes
  int alternador = 0;
  // Por lado: vez do quantum (24 bits), ramos do lado (20) e próximo a pegar (20). Quem
  // pega um ramo com a vez certa tem o quantum garantido até entregar o ramo: o render só
  // fecha a vez depois de todos entregues.
  alignas(64) std::atomic<uint64_t> vezRamos[2] = {};
  // Ramos entregues por cada thread, em linhas de cache separadas (uma linha disputada a
  // cada ramo custava mais que o ramo); só crescem.
  struct alignas(64) Contador {
    std::atomic<uint64_t> n{0};
  };
  Contador ramosFeitos[2];
  std::atomic<uint64_t> frameRamos{0};
  uint32_t vezAtual = 0;
  uint64_t ramosAntes = 0;  // ramos entregues até o quantum anterior (só o render)
  void dividir();
  void desfazerDivisao();
  void processarDividido(uint64_t f);
  void fazerRamos(int lado);
  void posProcessar(NoRender* n, uint64_t f);

  void aplicarComandos();
  void devolverComandos();
  void quantum(float* const* saida, int canaisSaida);
  void acordar(NoRender* n);
  void agendar(FonteRender* f);
  void desagendar(FonteRender* f);
  void recalcularOrdem();
  void visitar(NoRender* n);
  bool alcanca(NoRender* de, NoRender* alvo);
  void processarNo(NoRender* n, uint64_t f);  // pode rodar na ajudante: não muda o processador
  void misturarEntrada(NoRender* n, EntradaRender& e);
  void misturarParam(ParamRender* p);
  bool alcancado(const NoRender* n) const { return n->marcaAlcance == gAlcance; }
};

// A thread ajudante do render offline. Espera ativa entre quanta (um pedido por quantum
// não pagaria acordar uma thread dormindo); dorme depois de um tempo sem pedidos.
class Ajudante {
 public:
  Ajudante();
  ~Ajudante();
  void parar();
  // Avisa que há ramos para fazer (os do lado 1, depois os que sobrarem do 0).
  void pedir(Processador& m);
  void registrar(TrabalhoDeFundo* t);
  void remover(TrabalhoDeFundo* t);
  // Acorda a thread se ela dormiu (chamado quando chega trabalho de fundo).
  void cutucar();
  // Ajudantes só existem com mais de um núcleo.
  static std::shared_ptr<Ajudante> criarSeUtil();

 private:
  void laco();
  void acordarSeDormindo();
  std::thread t_;
  std::mutex m_;
  std::condition_variable cv_;
  bool sair_ = false;
  std::atomic<bool> dormindo_{false};
  std::atomic<uint64_t> pedido_{0}, sinal_{0};
  std::atomic<bool> fundoTalvez_{false};
  std::atomic<Processador*> proc_{nullptr};
  std::mutex mFundo_;
  std::vector<TrabalhoDeFundo*> fundo_;
};

// Espera ativa curta (pausa da CPU entre leituras).
inline void pausaCpu() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Espera ativa que cede o núcleo depois de um tempo: com mais threads prontas que
// núcleos, quem se espera pode estar fora da CPU.
struct EsperaAtiva {
  int n = 0;
  void operator()() {
    if (++n < 2048) pausaCpu();
    else std::this_thread::yield();
  }
};

// Mistura `origem` em `destino` (somando) com as regras de canais.
void misturarCanais(const Barramento& origem, Barramento& destino, Interpretacao interp);
// Regra de canais da entrada, dado o maior número de canais entre as ligações ativas.
int canaisCalculados(const NoRender& n, int maxLigacoes);

// Fábricas do lado do render (cada .cpp de nós define as suas).
NoRender* novoGanhoRender();
NoRender* novoBiquadRender();
NoRender* novoCompressorRender(double taxa);
NoRender* novoModeladorRender();
NoRender* novoConvolverRender();
NoRender* novoAtrasoRender(double taxa, double maximo);
NoRender* novoPanRender();
NoRender* novoAnalisadorRender();
NoRender* novoOsciladorRender();
NoRender* novoFonteBufferRender();
NoRender* novoConstanteRender();
NoRender* novoDivisorRender(int saidas);
NoRender* novoJuntadorRender(int entradas);
NoRender* novoDestinoRender(int canais);

// Seno e cosseno rápidos e precisos (erro ~1e-15) para x em qualquer faixa moderada.
inline void senoCosseno(double x, double& s, double& c) {
  // Redução a [-pi/4, pi/4] e polinômios de Taylor até grau 15/16.
  const double q = std::nearbyint(x * (2.0 / M_PI));
  const double r = x - q * (M_PI / 2);
  const double r2 = r * r;
  double sr = r * (1 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 +
                  r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0))))))));
  double cr = 1 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
                  r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0))))))));
  switch (int64_t(q) & 3) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    case 2: s = -sr; c = -cr; break;
    default: s = -cr; c = sr; break;
  }
}

template <class F>
void enviarFuncao(Contexto& c, F&& f, bool adiar = false) {
  c.enviar(new ComandoFuncao<std::decay_t<F>>(std::forward<F>(f), adiar));
}

template <class T, class... A>
inline std::shared_ptr<T> Contexto::registrar(A&&... a) {
  reservar(nos_.size() + 1);
  std::shared_ptr<T> p(new T(std::forward<A>(a)...));
  nos_.push_back(p);
  verificarLiberacao_ = true;
  return p;
}


inline const float DETUNE_MAX = 1200.0f * 127.999f;  // 1200·log2(FLT_MAX)

// Monta entradas e saídas de um nó do render.
void montarPortas(NoRender* n, int entradas, int capEntrada, int saidas, int capSaida);

}  // namespace velmo::grafo
