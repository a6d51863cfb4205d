#include "sistema/audio_real.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "grafo/entradas.h"
#include "motor/midi.h"
#include "motor/motor.h"
#include "motor/render.h"
#include "motor/warp.h"
#include "motor/wav.h"
#include "sistema/motor_ligado.h"

namespace velmo::sistema {

using namespace oficina;

namespace {

// O agendador do motor a cada 25 ms no laço de eventos da interface.
class TiqueQt : public velmo::Tique {
 public:
  TiqueQt() {
    t_.setInterval(25);
    t_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t_, &QTimer::timeout, [this] {
      if (cb_) cb_();
    });
  }
  void iniciar(std::function<void()> cb) override {
    cb_ = std::move(cb);
    t_.start();
  }
  void parar() override {
    t_.stop();
    cb_ = nullptr;
  }

 private:
  QTimer t_;
  std::function<void()> cb_;
};

class MotorReal : public MotorOficina {
 public:
  // `fabrica` faz um dispositivo novo a cada (re)abertura: a entrada escolhida só entra no
  // stream quando ele abre, então abrir a entrada refaz o contexto e o motor.
  MotorReal(FabricaDispositivo fabrica, const Amostras& amostras) : fabrica_(std::move(fabrica)), am_(amostras), janela_(1024, 0.0f) {
    std::string erro;
    if (!montar(0, "", erro)) throw std::runtime_error(erro);
  }
  ~MotorReal() override { desmontar(); }
  void aplicarMix(const Projeto& p) override {
    projeto_ = &p;
    motor_->aplicarMix(p);
  }
  void tocar(const Projeto& p, const Amostras& am, int desde) override {
    projeto_ = &p;
    motor_->tocar(p, am, desde);
  }
  void parar() override { motor_->parar(); }
  void limparFimEm() override { motor_->limparFimEm(); }
  void definirMetro(bool l) override { motor_->definirMetro(l); }
  void ouvirVoz(const Projeto& p, const Faixa& f, const std::string& voz) override { motor_->ouvir(p, f, voz); }
  void ouvirNota(const Projeto& p, const Faixa& f, int midi) override { motor_->ouvir(p, f, midi); }
  void tocarVoz(const Projeto& p, const Faixa& f, const std::string& voz, double vel) override {
    motor_->aplicarMix(p);
    try {
      motor_->bateria(voz, ctx_->agora() + 0.003, vel, *motor_->canal(f).entrada, f.som.value_or(Som{}));
    } catch (const grafo::ErroGrafo&) {
    }
  }
  int ligarNota(const Projeto& p, const Faixa& f, int midi, double vel) override {
    NotaViva n = motor_->notaViva(p, f, midi, vel);
    if (!n.temSom()) return -1;
    const int h = proximaNota_++;
    vivas_.emplace(h, std::move(n));
    return h;
  }
  void soltarNota(int h) override {
    if (auto it = vivas_.find(h); it != vivas_.end()) {
      it->second.soltar();
      vivas_.erase(it);
    }
  }
  double atrasoSaida() const override { return ctx_->latenciaSaida(); }
  void ligarVivo(bool liga) override { motor_->ligarVivo(liga); }
  void lancar(const Faixa& f, const Clipe* c) override { motor_->lancar(f, c); }
  std::optional<EstadoVivo> vivo() const override { return motor_->vivo(); }
  FotoMotor foto(bool comNiveis) const override {
    FotoMotor f;
    f.tocando = motor_->tocando();
    f.posicao = motor_->posicao();
    f.fimEm = motor_->fimEm();
    f.agora = ctx_->agora();
    f.metro = motor_->metro();
    f.nivelMestre = nivel(motor_->medidorMestre());
    if (comNiveis)
      for (const auto& [id, c] : motor_->canais()) f.niveis.emplace_back(id, nivel(c->medidor.get()));
    return f;
  }
  void retomar() override {
    // Quem chega aqui já passou por um gesto: liberamos nós terminados enquanto parado.
    ctx_->processarPendentes();
  }

  bool compararAB(grafo::BufferPtr antes, grafo::BufferPtr depois, double desde, float ganhoAntes,
                  float ganhoDepois, bool ouvirDepois) override {
    pararAB();
    // As duas fontes começam no mesmo quantum e seguem juntas; a troca é só de ganho.
    const double t = ctx_->agora() + 0.03;
    const grafo::BufferPtr bufs[2] = {std::move(antes), std::move(depois)};
    niveisAB_[0] = ganhoAntes;
    niveisAB_[1] = ganhoDepois;
    for (int i = 0; i < 2; ++i) {
      fontesAB_[i] = ctx_->criarFonteBuffer();
      fontesAB_[i]->definirBuffer(bufs[i]);
      ganhosAB_[i] = ctx_->criarGanho();
      ganhosAB_[i]->ganho.definirValor((i == 1) == ouvirDepois ? niveisAB_[i] : 0.0f);
      fontesAB_[i]->conectar(*ganhosAB_[i]);
      ganhosAB_[i]->conectar(ctx_->destino());
      fontesAB_[i]->iniciar(t, desde);
    }
    return true;
  }
  void ouvirAB(bool depois) override {
    if (!fontesAB_[0]) return;
    // 10 ms de rampa: sem estalo, sem silêncio entre as duas.
    const double t = ctx_->agora();
    for (int i = 0; i < 2; ++i) {
      auto& g = ganhosAB_[i]->ganho;
      g.cancelarESegurar(t);
      g.rampaLinear((i == 1) == depois ? niveisAB_[i] : 0.0f, t + 0.01);
    }
  }
  void pararAB() override {
    for (int i = 0; i < 2; ++i) {
      if (fontesAB_[i] && !fontesAB_[i]->terminou()) fontesAB_[i]->parar();
      if (ganhosAB_[i]) ganhosAB_[i]->desconectar();
      fontesAB_[i].reset();
      ganhosAB_[i].reset();
    }
  }
  bool tocandoAB() const override { return fontesAB_[0] && !fontesAB_[0]->terminou(); }

  bool abrirEntrada(const std::string& nome, grafo::ConsumidorEntrada* destino, std::string& erro) override {
    const bool metro = motor_->metro(), vivo = motor_->vivo().has_value();
    desmontar();
    bool ok = montar(2, nome, erro);
    // Sem a entrada, a saída volta sozinha: a música não para por causa do microfone.
    std::string e2;
    if (!ok && !montar(0, "", e2)) throw std::runtime_error(e2);
    motor_->definirMetro(metro);
    if (vivo) motor_->ligarVivo(true);
    if (projeto_) motor_->aplicarMix(*projeto_);
    if (ok) ctx_->definirEntrada(destino);
    return ok;
  }
  void fecharEntrada() override {
    ctx_->definirEntrada(nullptr);
    if (ctx_->dispositivo().canaisEntrada() == 0) return;
    std::string erro;
    abrirEntrada("", nullptr, erro);
    ctx_->definirEntrada(nullptr);
  }
  RelogioEntrada relogioEntrada() const override {
    RelogioEntrada r;
    r.taxa = ctx_->taxa();
    r.quadro = ctx_->quadrosEntregues();
    r.latenciaEntrada = ctx_->dispositivo().latenciaEntradaSegundos();
    r.latenciaSaida = ctx_->latenciaSaida();
    // A música sai depois do agendado: a compensação dos efeitos e o look-ahead do mestre.
    r.latenciaFaixas = double(motor_->latenciaFaixas() + latenciaMestre(ctx_->taxa())) / ctx_->taxa();
    if (motor_->tocando() && !motor_->marcas().empty()) r.primeiroPasso = motor_->marcas().front().t;
    return r;
  }

 private:
  std::shared_ptr<grafo::FonteBuffer> fontesAB_[2];
  std::shared_ptr<grafo::Ganho> ganhosAB_[2];
  float niveisAB_[2] = {1, 1};
  bool montar(int canaisEntrada, const std::string& nome, std::string& erro) {
    try {
      auto disp = fabrica_ ? fabrica_() : grafo::dispositivoRtAudio();
      if (!disp) {
        erro = "nenhuma saída de áudio";
        return false;
      }
      disp->pedirEntrada(canaisEntrada, nome);
      // 256 frames: a latência "interativa" sem estourar em máquinas modestas.
      auto ctx = std::make_unique<grafo::ContextoTempoReal>(std::move(disp), 44100, 2, 256);
      if (!ctx->iniciar(erro)) return false;
      ctx_ = std::move(ctx);
    } catch (const std::exception& e) {
      erro = e.what();
      return false;
    }
    motor_ = std::make_unique<Motor>(*ctx_, Aleatorio::doSistema(), std::make_unique<TiqueQt>());
    motor_->definirAmostras(am_);
    // Um tique do agendador (25 ms) pode chegar atrasado e o dispositivo pede um buffer
    // inteiro de uma vez: a linha de compasso do vivo é agendada com folga para os dois.
    motor_->definirAntecedenciaVivo(std::max(0.06, 0.035 + ctx_->latenciaSaida()));
    return true;
  }
  void desmontar() {
    if (!ctx_) return;
    ctx_->definirEntrada(nullptr);
    ctx_->parar();  // o callback para antes de o motor desmontar os nós
    vivas_.clear();
    fontesAB_[0].reset();
    fontesAB_[1].reset();
    ganhosAB_[0].reset();
    ganhosAB_[1].reset();
    motor_.reset();  // e o motor vai antes do contexto que ele usa
    ctx_.reset();
  }
  FabricaDispositivo fabrica_;
  const Amostras& am_;
  const Projeto* projeto_ = nullptr;
  std::unique_ptr<grafo::ContextoTempoReal> ctx_;
  std::unique_ptr<Motor> motor_;
  std::map<int, NotaViva> vivas_;  // as notas seguras da controladora
  int proximaNota_ = 0;
  // Maior valor absoluto da janela atual de um analisador (0 sem analisador).
  double nivel(grafo::Analisador* a) const {
    if (!a) return 0;
    a->lerTempo(janela_.data(), janela_.size());
    float m = 0;
    for (float v : janela_) m = std::max(m, std::fabs(v));
    return m;
  }
  mutable std::vector<float> janela_;  // lida a cada quadro; alocada uma vez
};

}  // namespace

Audio audioDoSistema(OpcoesAudio op) {
  const uint64_t semente = op.semente ? *op.semente : sementeSorteada();
  FabricaDispositivo dispositivo = std::move(op.dispositivo);
  Audio a;
  a.criarMotor = [dispositivo](const Amostras& am, std::string& erro) -> std::unique_ptr<MotorOficina> {
    try {
      return std::make_unique<MotorReal>(dispositivo, am);
    } catch (const std::exception& e) {
      erro = e.what();
      return nullptr;
    }
  };
  a.decodificar = [](const Bytes& b) -> Decodificado {
    auto d = grafo::decodificar(b);
    return {d.buffer, d.erro};
  };
  a.picos = [](const grafo::BufferAudio& buf) {
    return std::make_shared<const std::vector<float>>(velmo::picos(buf));
  };
  a.esticar.preparar = [](const Amostra& am, ModoWarp warp, double r, double bpmOrig,
                          double offset) -> TrabalhoEsticar {
    if (!am.buffer || velmo::motor::esticadoPronto(am, warp, r, bpmOrig, offset)) return {};
    grafo::BufferPtr buf = am.buffer;  // imutável: a thread de trabalho só lê
    return [buf, warp, r, bpmOrig, offset] {
      return std::make_shared<const grafo::BufferAudio>(warp == ModoWarp::Batidas
                                                            ? velmo::motor::esticarBatidas(*buf, r, bpmOrig, offset)
                                                            : velmo::motor::esticarCompleto(*buf, r));
    };
  };
  a.esticar.guardar = [](Amostra& am, ModoWarp warp, double r, double bpmOrig, double offset,
                         grafo::BufferPtr versao) {
    velmo::motor::guardarEsticado(am, warp, r, bpmOrig, offset, std::move(versao));
  };
  a.renderizador = [semente] { return *renderizadorDoMotor(semente); };
  if (!dispositivo) a.entradas = [] { return grafo::entradasRtAudio(); };
  a.prepararRender = [semente](const Projeto& p, const Amostras& am) -> TrabalhoRender {
    auto projeto = std::make_shared<const Projeto>(p);
    auto amostras = std::make_shared<const Amostras>(instantaneo(am));
    return [projeto, amostras, semente](const Progresso& progresso, const std::atomic<bool>& cancelar) {
      OpcoesRender o;
      o.semente = semente;
      o.progresso = progresso;
      o.cancelar = &cancelar;
      return renderizar(*projeto, *amostras, o);
    };
  };
  return a;
}

}  // namespace velmo::sistema
