#include "oficina/oficina.h"

#include "motor/warp.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "compat/ableton.h"
#include "compat/midi.h"
#include "compat/stems.h"
#include "motor/render.h"
#include "oficina/som_sistema.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"
#include "projeto/musica.h"

namespace velmo::oficina {

// --- textos e contas -----------------------------------------------------------

std::string textoPosicao(double casa) {
  if (!std::isfinite(casa) || casa < 0) casa = 0;
  long compasso = long(std::floor(casa / 16)) + 1;
  long tempo = long(std::floor(std::fmod(casa, 16.0) / 4)) + 1;
  long semi = long(std::floor(std::fmod(casa, 4.0))) + 1;
  return std::to_string(compasso) + "." + std::to_string(tempo) + "." + std::to_string(semi);
}

static std::string aparar(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

double bpmDoTexto(const std::string& texto) {
  std::string t = aparar(texto);
  std::replace(t.begin(), t.end(), ',', '.');
  double v = 0;
  if (!t.empty()) {
    char* fim = nullptr;
    v = std::strtod(t.c_str(), &fim);
    if (fim != t.c_str() + t.size() || !std::isfinite(v)) v = 0;
  }
  if (v == 0) v = 124;
  v = std::clamp(v, 60.0, 200.0);
  return std::floor(v * 2 + 0.5) / 2;
}

std::string nomeLimpo(const std::string& nome) {
  std::string r = nome;
  for (char& c : r)
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      c = '-';
  return r;
}

std::string nomeDoProjeto(const std::string& texto) {
  std::string t = aparar(texto);
  return t.empty() ? "Sem nome" : t;
}

std::string tituloJanela(const Projeto& p) { return p.nome + " · Velmo DAW"; }

std::string textoTom(const Tom& t) {
  return std::string(NOMES_PT[((t.raiz % 12) + 12) % 12]) + " " + t.modo + " (" + camelot(t) + ")";
}

std::string textoNumero(double v) {
  if (!std::isfinite(v)) return "0";
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(int64_t(v));
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

std::string nomeDoWav(const Projeto& p) {
  return nomeLimpo(p.nome + " " + textoNumero(p.bpm) + "BPM " + camelot(p.tom) + ".wav");
}

// --- construção ------------------------------------------------------------------

Oficina::Oficina(Vista& vista, Relogio& relogio, Audio audio, Armazem* armazem)
    : vista_(vista), audio_(std::move(audio)), armazem_(armazem) {
  tAutoSalvar_ = relogio.criar([this] { autoSalvar(); });
  tExportacao_ = relogio.criar([this] { acompanharExportacao(); });
  tEsticar_ = relogio.criar([this] { acompanharEsticar(); });
  tAviso_ = relogio.criar([this] {
    avisoVisivel_ = false;
    vista_.esconderAviso();
  });
}

// Uma versão esticada sendo feita numa thread de trabalho.
struct Oficina::Esticando {
  motor::PedidoWarp pedido;
  grafo::BufferPtr fonte;  // o áudio que foi esticado: outro com o mesmo id não recebe o resultado
  std::thread thread;
  std::atomic<bool> pronto{false};
  grafo::BufferPtr resultado;
  std::string erro;
  ~Esticando() {
    if (thread.joinable()) thread.join();
  }
};

Oficina::~Oficina() {
  exportacao_.reset();
  esticando_.clear();  // espera as que estão no meio
}

// --- ciclo de mudança --------------------------------------------------------------

void Oficina::redesenhar(const Redesenho& r) {
  switch (r.tipo) {
    case Redesenho::Tudo: vista_.tudo(); break;
    case Redesenho::Funcao: if (r.fn) r.fn(); break;
    case Redesenho::Nada: break;
  }
}

void Oficina::mudar(const std::function<void(Projeto&)>& fn, OpcoesMudar op) {
  if (op.historico) historia.marcar(est.p);
  fn(est.p);
  aquecerWarps();
  if (motor_) motor_->aplicarMix(est.p);
  redesenhar(op.redesenhar);
  agendarAutoSalvar();
}

void Oficina::deslizar(const std::function<void(Projeto&)>& fn) {
  if (!est.deslizando) {
    historia.marcar(est.p);
    est.deslizando = true;
  }
  fn(est.p);
  if (motor_) motor_->aplicarMix(est.p);
  agendarAutoSalvar();
}

void Oficina::terminarDeslize(Redesenho r) {
  est.deslizando = false;
  redesenhar(r);
}

std::string Oficina::fotoGesto() const { return textoProjeto(est.p); }

void Oficina::terminarGesto(std::string foto, bool mudou, Redesenho r) {
  if (!mudou) return;
  historia.empurrar(std::move(foto));
  mudar([](Projeto&) {}, OpcoesMudar{false, std::move(r)});
}

void Oficina::agendarAutoSalvar() { tAutoSalvar_->disparar(ESPERA_AUTOSALVAR_MS); }

bool Oficina::autoSalvarPendente() const { return tAutoSalvar_->ativo(); }

void Oficina::autoSalvar() {
  tAutoSalvar_->parar();
  if (!armazem_ || !est.temProjeto || salvamento_.desligado) return;
  // Uma falha é dita uma vez (e a volta também); o próximo salvamento tenta de novo.
  const bool gravou = armazem_->guardarAtual(textoProjeto(est.p), est.amostras);
  const std::string txt = avisoDoSalvamento(salvamento_, gravou, armazem_->ultimoErro());
  if (!txt.empty()) aviso(txt, 10000);
}

// --- aviso ----------------------------------------------------------------------

void Oficina::aviso(const std::string& txt, int ms) {
  avisoTexto_ = txt;
  avisoVisivel_ = true;
  vista_.mostrarAviso(txt);
  tAviso_->disparar(ms);
}

// --- áudio ----------------------------------------------------------------------

MotorOficina* Oficina::garantirAudio() {
  if (!motor_) {
    if (!audio_.criarMotor) {
      erroAudio_ = "este programa foi montado sem motor de áudio";
      return nullptr;
    }
    std::string erro;
    motor_ = audio_.criarMotor(est.amostras, erro);
    if (!motor_) {
      erroAudio_ = erro.empty() ? "nenhuma saída de áudio" : erro;
      return nullptr;
    }
    erroAudio_.clear();
    if (est.temProjeto) motor_->aplicarMix(est.p);
  }
  motor_->retomar();
  return motor_.get();
}

Decodificado Oficina::decodificar(const Bytes& bytes) const {
  if (!audio_.decodificar) return {nullptr, "Não há decodificador de áudio neste programa."};
  // O decodificador recebe os bytes por referência constante: os da amostra ficam intactos.
  return audio_.decodificar(bytes);
}

int Oficina::aquecerWarps() {
  if (!audio_.esticar.preparar || !audio_.esticar.guardar || !est.temProjeto) return 0;
  int pedidos = 0;
  for (auto& w : motor::warpsNecessarios(est.p)) {
    const bool jaPedido = std::any_of(esticando_.begin(), esticando_.end(), [&](const auto& e) {
      const auto& q = e->pedido;
      return q.amostra == w.amostra && q.modo == w.modo && q.r == w.r && q.bpmOrig == w.bpmOrig && q.origem == w.origem;
    });
    auto a = est.amostras.por(w.amostra);
    if (jaPedido || !a || !a->buffer) continue;
    auto trabalho = audio_.esticar.preparar(*a, w.modo, w.r, w.bpmOrig, w.origem);
    if (!trabalho) continue;
    auto e = std::make_unique<Esticando>();
    e->pedido = w;
    e->fonte = a->buffer;
    Esticando* p = e.get();
    e->thread = std::thread([p, trabalho = std::move(trabalho)] {
      try {
        p->resultado = trabalho();
      } catch (const std::exception& ex) {
        p->erro = ex.what();
      } catch (...) {
        p->erro = "erro desconhecido";
      }
      p->pronto.store(true, std::memory_order_release);
    });
    esticando_.push_back(std::move(e));
    ++pedidos;
  }
  if (pedidos) tEsticar_->disparar(50);
  return pedidos;
}

void Oficina::acompanharEsticar() {
  int guardados = 0;
  std::string erro;
  for (auto it = esticando_.begin(); it != esticando_.end();) {
    Esticando& e = **it;
    if (!e.pronto.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    e.thread.join();
    const auto& w = e.pedido;
    // A amostra pode ter saído do banco (projeto trocado) enquanto a versão era feita.
    if (auto a = est.amostras.por(w.amostra); a && e.resultado && a->buffer == e.fonte) {
      audio_.esticar.guardar(*a, w.modo, w.r, w.bpmOrig, w.origem, e.resultado);
      ++guardados;
    }
    if (!e.erro.empty()) erro = e.erro;
    it = esticando_.erase(it);
  }
  if (!erro.empty()) aviso("Não foi possível esticar o áudio: " + erro);
  else if (guardados) aviso(MSG_ESTICADO);
  if (!esticando_.empty()) tEsticar_->disparar(50);
}

// --- consultas ------------------------------------------------------------------

Faixa* Oficina::faixa(const std::string& id) {
  for (auto& f : est.p.faixas)
    if (f.id == id) return &f;
  return nullptr;
}

Clipe* Oficina::clipeSel() {
  if (!est.sel.f || !est.sel.c) return nullptr;
  Faixa* f = faixa(*est.sel.f);
  if (!f) return nullptr;
  for (auto& c : f->clipes)
    if (c.id == *est.sel.c) return &c;
  if (f->vivo)
    for (auto& s : *f->vivo)
      if (s && s->id == *est.sel.c) return &*s;
  return nullptr;
}

void Oficina::selecionarPrimeira() {
  est.sel = {};
  if (est.p.faixas.empty()) return;
  const Faixa& f = est.p.faixas.front();
  est.sel.f = f.id;
  if (!f.clipes.empty()) est.sel.c = f.clipes.front().id;
}

// --- arquivos -------------------------------------------------------------------

std::optional<std::string> Oficina::baixarEm(std::string_view dados, const std::string& nome) {
  auto caminho = vista_.escolherOndeSalvar(nomeLimpo(nome));
  if (!caminho || caminho->empty()) return std::nullopt;
  std::string erro = escreverArquivoAtomico(*caminho, dados);
  if (!erro.empty()) {
    aviso("Não consegui salvar: " + erro);
    return std::nullopt;
  }
  return caminho;
}

void Oficina::salvarArquivo() {
  if (baixar(arquivoProjeto(est.p, est.amostras), est.p.nome + ".velmodaw")) aviso(MSG_SALVO);
}

AmostraPtr Oficina::amostraDecodificada(const std::string& id, const std::string& nome, BytesPtr bytes,
                                        std::string* erro) {
  if (!bytes) {
    if (erro) *erro = "Amostra sem dados.";
    return nullptr;
  }
  Decodificado d = decodificar(*bytes);
  if (!d.buffer) {
    if (erro) *erro = d.erro;
    return nullptr;
  }
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = nome;
  a->bytes = std::move(bytes);
  a->buffer = d.buffer;
  if (audio_.picos) a->picos = audio_.picos(*d.buffer);
  return a;
}

static bool terminaEm(std::string s, const std::string& fim) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
}

void Oficina::abrirArquivo(const std::string& caminho) {
  if (terminaEm(caminho, ".mid") || terminaEm(caminho, ".midi")) {
    std::string erro;
    auto texto = lerArquivo(caminho, &erro);
    if (!texto) {
      aviso(erro.empty() ? "Não consegui ler esse MIDI." : erro);
      return;
    }
    const Bytes bytes(texto->begin(), texto->end());
    ResultadoImportacao r = importarMidi(est.p, historia, bytes);
    if (!r.ok) {
      aviso(r.mensagem.empty() ? "Não consegui ler esse MIDI." : r.mensagem);
      return;
    }
    est.sel.f = r.faixaSelecionada;
    if (r.clipeSelecionado.empty()) est.sel.c.reset();
    else est.sel.c = r.clipeSelecionado;
    // A importação já marcou o desfazer: o resto do ciclo de mudança sem outra foto.
    mudar([](Projeto&) {}, false);
    aviso(r.mensagem, 5000);
    return;
  }
  std::string erro;
  try {
    auto texto = lerArquivo(caminho, &erro);
    if (!texto) throw std::runtime_error(erro);
    ArquivoLido lido = lerArquivoProjeto(*texto);
    std::vector<AmostraPtr> novas;
    for (auto& s : lido.amostras) {
      std::string e;
      auto a = amostraDecodificada(s.id, s.nome, s.bytes, &e);
      if (!a) throw std::runtime_error(e);
      novas.push_back(std::move(a));
    }
    const std::string nome = lido.projeto.nome;
    trocarProjeto(std::move(lido.projeto), nome + " aberto.", std::move(novas));
  } catch (const std::bad_alloc&) {
    aviso("Não há memória para abrir esse projeto.");
  } catch (const std::exception& e) {
    aviso(*e.what() ? e.what() : MSG_NAO_ABRI);
  } catch (...) {
    aviso(MSG_NAO_ABRI);
  }
}

void Oficina::trocarProjeto(Projeto p, const std::string& msg, std::vector<AmostraPtr> amostras) {
  parar();
  if (est.temProjeto) historia.marcar(est.p);
  est.p = std::move(p);
  est.temProjeto = true;
  for (auto& a : amostras) est.amostras.inserir(std::move(a));
  selecionarPrimeira();
  est.pos = 0;
  est.inicioPlay = 0;
  if (motor_) motor_->aplicarMix(est.p);
  vista_.tudo();
  autoSalvar();
  aviso(msg);
}

void Oficina::desfazer(bool refazer) {
  auto r = refazer ? historia.refazer(est.p) : historia.desfazer(est.p);
  if (!r) {
    aviso(refazer ? MSG_NADA_REFAZER : MSG_NADA_DESFAZER);
    return;
  }
  est.p = std::move(*r);
  if (motor_) motor_->aplicarMix(est.p);
  vista_.tudo();
  agendarAutoSalvar();
}

void Oficina::novo() { trocarProjeto(projetoVazio(), MSG_NOVO); }
void Oficina::demo() { trocarProjeto(projetoDemo(), MSG_DEMO); }

void Oficina::iniciar() {
  std::optional<Projeto> restaurado;
  std::string avisoInicial;
  if (armazem_) {
    if (auto r = armazem_->lerAtual()) {
      try {
        Projeto p = projetoDeTexto(r->projeto);
        for (auto& s : r->amostras)
          if (auto a = amostraDecodificada(s.id, s.nome, s.bytes, nullptr)) est.amostras.inserir(std::move(a));
        restaurado = std::move(p);
      } catch (...) {
        // Registro ilegível: começa pela demo, com o registro guardado à parte.
        est.amostras = Amostras{};
        avisoInicial = guardarRegistroIlegivel(*armazem_, salvamento_);
      }
    }
  }
  est.p = restaurado ? std::move(*restaurado) : projetoDemo();
  est.temProjeto = true;
  if (armazem_) armazem_->jaGravadas(est.amostras);
  if (motor_) motor_->aplicarMix(est.p);
  selecionarPrimeira();
  vista_.tudo();
  if (!avisoInicial.empty()) aviso(avisoInicial, 20000);
}

// --- barra de cima --------------------------------------------------------------

void Oficina::definirNome(const std::string& texto) {
  const std::string nome = nomeDoProjeto(texto);
  // O título da janela acompanha o nome; o resto não muda.
  mudar([&](Projeto& p) { p.nome = nome; }, true, Redesenho::com([this] { vista_.desenharTopo(); }));
}

void Oficina::definirBpm(const std::string& texto) {
  const double v = bpmDoTexto(texto);
  mudar([v](Projeto& p) { p.bpm = v; });
  if (tocando()) tocar(int(std::floor(motor_->posicao())));
}

void Oficina::definirRaiz(int raiz) {
  raiz = ((raiz % 12) + 12) % 12;
  mudar([raiz](Projeto& p) { mudarRaiz(p, raiz); });
  aviso("Tom " + textoTom(est.p.tom) + ". As notas foram junto.");
}

void Oficina::definirModo(const std::string& modo) {
  mudar([&](Projeto& p) { p.tom.modo = modo; });
}

void Oficina::alternarLoop() {
  mudar([](Projeto& p) { p.loop.ligado = !p.loop.ligado; }, false);
}

void Oficina::alternarMetro() {
  if (auto* m = garantirAudio()) m->definirMetro(!m->metro());
  else avisoSemSaida();
  vista_.desenharTopo();
}

void Oficina::alternarGravar() {
  est.midi.gravando = !est.midi.gravando;
  aviso(est.midi.gravando ? "Gravando: o que você tocar na controladora entra no clipe, no tempo certo."
                          : "Gravação desligada.");
  vista_.desenharTopo();
}

void Oficina::avisoSemSaida() {
  std::string e = erroAudio_;
  if (!e.empty() && e[0] >= 'a' && e[0] <= 'z') e[0] = char(e[0] - 'a' + 'A');
  aviso(e + ". Editar, salvar e exportar continuam funcionando.", 5000);
}

// --- transporte -----------------------------------------------------------------

void Oficina::tocar(std::optional<int> desde) {
  MotorOficina* m = garantirAudio();
  if (!m) {
    avisoSemSaida();
    return;
  }
  int d = est.vivo ? 0 : desde.value_or(est.pos);
  const Loop& l = est.p.loop;
  if (!est.vivo && l.ligado && (d < l.ini * 16 || d >= l.fim * 16)) d = l.ini * 16;
  if (d >= est.p.compassos * 16) d = 0;
  aquecerWarps();  // o que faltar fica pronto em segundo plano; até lá o clipe toca na razão do andamento
  est.inicioPlay = est.vivo ? est.pos : d;
  m->tocar(est.p, est.amostras, d);
  vista_.mostrarTocando(true);
  pedirQuadro();
}

void Oficina::parar() {
  if (motor_) motor_->parar();
  vista_.mostrarTocando(false);
  if (est.inicioPlay) est.pos = *est.inicioPlay;
  vista_.posicionarAgulha(est.pos, false);
}

void Oficina::alternar() {
  if (tocando()) parar();
  else tocar();
}

void Oficina::irPara(double casa) {
  est.pos = std::isfinite(casa) ? std::max(0, int(std::floor(casa))) : 0;
  est.inicioPlay = est.pos;
  if (tocando()) tocar(est.pos);
  else vista_.posicionarAgulha(est.pos, false);
}

void Oficina::voltarAoComeco() { irPara(est.p.loop.ligado ? est.p.loop.ini * 16 : 0); }

// --- exportação -----------------------------------------------------------------

void Oficina::exportarMidi() {
  const Bytes b = midiDoProjeto(est.p);
  baixar(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), nomeDoMidi(est.p));
}

void Oficina::comecarTrabalho(std::unique_ptr<Exportacao> e, std::function<void(Exportacao&)> andar,
                              std::function<void(Exportacao&)> terminar) {
  exportacao_ = std::move(e);
  aoAndar_ = std::move(andar);
  aoTerminar_ = std::move(terminar);
  tExportacao_->disparar(50);
}

void Oficina::cancelarExportacao() {
  if (exportacao_) exportacao_->cancelar();
}

void Oficina::acompanharExportacao() {
  if (!exportacao_) return;
  if (!exportacao_->terminou()) {
    if (aoAndar_) aoAndar_(*exportacao_);
    tExportacao_->disparar(50);
    return;
  }
  auto fim = std::move(exportacao_);
  auto terminar = std::move(aoTerminar_);
  aoAndar_ = nullptr;
  if (terminar) terminar(*fim);
}

void Oficina::exportarWav() {
  if (exportacao_ || !audio_.prepararWav) return;
  if (tocando()) parar();
  aviso(MSG_GERANDO_WAV, 20000);
  segundosExportacao_ = est.p.bpm > 0 ? est.p.compassos * 240.0 / est.p.bpm : 0;
  // O trabalho leva cópias: o projeto pode mudar enquanto o render anda.
  auto e = std::make_unique<Exportacao>(audio_.prepararWav(est.p, est.amostras));
  vista_.mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, 0);
  comecarTrabalho(
      std::move(e), [this](Exportacao& e) { vista_.mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, e.progresso()); },
      [this](Exportacao& e) { terminarWav(e); });
}

void Oficina::terminarWav(Exportacao& e) {
  if (e.cancelada()) {
    vista_.fecharRelatorio();
    aviso(MSG_WAV_NAO_SALVO);
    return;
  }
  if (!e.erro().empty()) {
    vista_.fecharRelatorio();
    aviso("O Velmo Master não rodou: " + e.erro(), 6000);
    return;
  }
  vista_.mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, 1);
  const Bytes& wav = e.resultado();
  auto caminho = baixarEm(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), nomeDoWav(est.p));
  if (!caminho) {
    vista_.fecharRelatorio();
    aviso(MSG_WAV_NAO_SALVO);
    return;
  }
  const std::string arquivo = caminho->substr(caminho->find_last_of('/') + 1);
  std::string linha;
  if (wav.size() > 44) {
    const long s = std::lround(segundosExportacao_);
    char dur[32];
    std::snprintf(dur, sizeof dur, "%ld:%02ld", s / 60, s % 60);
    linha = arquivo + " · " + dur + " · 44,1 kHz, 16 bits, lê em qualquer CDJ";
  }
  tAviso_->parar();
  avisoVisivel_ = false;
  vista_.esconderAviso();
  vista_.mostrarRelatorio("WAV pronto", linha, -1);
}

void Oficina::exportarStems() {
  if (exportacao_ || !audio_.renderizador) return;
  if (tocando()) parar();
  auto p = std::make_shared<const Projeto>(est.p);
  auto am = std::make_shared<const Amostras>(instantaneo(est.amostras));
  const std::string nome = p->nome + " " + textoNumero(p->bpm) + "BPM " + camelot(p->tom) + " stems.zip";
  auto e = std::make_unique<Exportacao>(Exportacao::Trabalho([p, am, r = audio_.renderizador()](Exportacao& e) {
    return stems(*p, *am, r, [&e](size_t i, size_t n, const std::string& faixa) {
      if (e.cancelada()) throw std::runtime_error("cancelado");
      e.definirFracao(n ? double(i) / double(n) : 0);
      e.definirTexto("Stems: " + std::to_string(i + 1) + " de " + std::to_string(n) + " (" + faixa + ")…");
    });
  }));
  comecarZip(std::move(e), nome, "Não consegui gerar os stems: ",
             [this](bool salvo) { aviso(salvo ? MSG_STEMS_PRONTOS : MSG_STEMS_NAO_SALVOS); });
}

void Oficina::exportarAbleton() {
  if (exportacao_ || !audio_.renderizador) return;
  if (tocando()) parar();
  aviso("Preparando o set do Ableton…", 60000);
  auto p = std::make_shared<const Projeto>(est.p);
  auto am = std::make_shared<const Amostras>(instantaneo(est.amostras));
  const std::string nome = p->nome + " (Ableton).zip";
  auto e = std::make_unique<Exportacao>(Exportacao::Trabalho([p, am, r = audio_.renderizador()](Exportacao& e) {
    return exportarAls(*p, *am, r, [&e](const std::string& t) { e.definirTexto(t); });
  }));
  comecarZip(std::move(e), nome, "Não consegui gerar o set do Ableton: ", [this](bool salvo) {
    if (salvo) {
      aviso(MSG_ALS_PRONTO, 7000);
    } else if (avisoTexto_.rfind("Não consegui salvar: ", 0) != 0) {
      // Diálogo cancelado: nada a dizer; o aviso de progresso some.
      tAviso_->parar();
      avisoVisivel_ = false;
      vista_.esconderAviso();
    }
  });
}

// Exportações que terminam num ZIP: o texto do trabalho no aviso enquanto anda; no fim, o
// erro com `falha` na frente ou o download, e `depois(salvo)` diz o resto.
void Oficina::comecarZip(std::unique_ptr<Exportacao> e, const std::string& nome, const std::string& falha,
                         std::function<void(bool salvo)> depois) {
  comecarTrabalho(
      std::move(e),
      [this](Exportacao& e) {
        if (auto t = e.tomarTexto(); !t.empty()) aviso(t, 60000);
      },
      [this, nome, falha, depois = std::move(depois)](Exportacao& e) {
        if (!e.erro().empty()) {
          aviso(falha + e.erro(), 7000);
          return;
        }
        const Bytes& zip = e.resultado();
        depois(baixar(std::string_view(reinterpret_cast<const char*>(zip.data()), zip.size()), nome));
      });
}

// --- laço de quadros ------------------------------------------------------------

void Oficina::pedirQuadro() {
  if (quadroPedido_) return;
  quadroPedido_ = true;
  vista_.pedirQuadro();
}

bool Oficina::quadro() {
  quadroPedido_ = false;
  if (!motor_) return false;
  if (motor_->tocando()) {
    vista_.posicionarAgulha(motor_->posicao(), true);
  } else if (auto fim = motor_->fimEm(); fim && motor_->agora() >= *fim) {
    motor_->limparFimEm();
    parar();
  }
  vista_.desenharMedidor(barraNivel(motor_->nivelMestre(), "mestre"));
  bool mexe = motor_->tocando() || motor_->fimEm().has_value();
  for (auto& [_, v] : quedas_) mexe = mexe || v > 0;
  if (mexe) pedirQuadro();
  return mexe;
}

double Oficina::barraNivel(double nivel, const std::string& chave) {
  if (!(nivel > 0) || !std::isfinite(nivel)) nivel = 1e-6;
  double x = std::clamp((20 * std::log10(nivel) + 48) / 48, 0.0, 1.0);
  auto& q = quedas_[chave];
  x = std::max(x, q - 0.025);
  q = std::max(0.0, x);
  return q;
}

}  // namespace velmo::oficina
