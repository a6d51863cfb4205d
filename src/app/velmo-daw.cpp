// O programa de desktop. `--captura ARQ.png [--projeto ARQ.velmodaw] [--aba NOME] [--faixa N] [--vivo]
// [--tutorial N] [--tamanho LxA]` abre a janela (também sem tela, com QT_QPA_PLATFORM=offscreen), espera
// ela assentar, salva uma imagem da janela inteira e sai. Na captura o tutorial só aparece com
// `--tutorial N` (o passo N, de 1 a 7).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/espaco.h"
#include "ui/traducoes.h"
#include "sistema/audio_real.h"
#include "sistema/midi_real.h"

namespace {

auto inicioDoProcesso = std::chrono::steady_clock::now();

double msDesdeOInicio() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicioDoProcesso).count();
}

// Anota a primeira pintura da janela (o número que o benchmark de início acompanha).
class PrimeiraPintura : public QObject {
 public:
  double ms = -1;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (ms < 0 && e->type() == QEvent::Paint) ms = msDesdeOInicio();
    return false;
  }
};

// SIGTERM/SIGINT viram um pedido de saída no laço de eventos (o manipulador só escreve
// um byte), para que a última mudança ainda pendente seja salva antes de sair.
int sinais[2] = {-1, -1};
bool saindoPorSinal = false;
void aoSinal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(sinais[0], &c, 1);
}

int uso() {
  std::fputs("uso: velmo-daw [--captura ARQUIVO.png] [--projeto ARQ.velmodaw] [--aba NOME] [--faixa N] [--vivo]\n"
             "                [--tutorial N] [--tamanho LARGURAxALTURA]\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmo DAW");
  QApplication::setOrganizationName("Velmo");
  velmo::ui::carregarTraducoesDoQt(app);

  std::string captura, projeto, aba, faixa, tutorial, tamanho;
  bool vivo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto valor = [&](std::string& destino) {
      if (i + 1 >= argc) return false;
      destino = argv[++i];
      return true;
    };
    if (a == "--captura") { if (!valor(captura)) return uso(); }
    else if (a == "--projeto") { if (!valor(projeto)) return uso(); }
    else if (a == "--aba") { if (!valor(aba)) return uso(); }
    else if (a == "--faixa") { if (!valor(faixa)) return uso(); }
    else if (a == "--tutorial") { if (!valor(tutorial)) return uso(); }
    else if (a == "--tamanho") { if (!valor(tamanho)) return uso(); }
    else if (a == "--vivo") vivo = true;
    else if (a == "--ajuda" || a == "-h") { uso(); return 0; }
    else {
      std::fprintf(stderr, "velmo-daw: opção desconhecida: %s\n", a.c_str());
      return uso();
    }
  }
  if (!aba.empty()) {
    bool ok = false;
    for (const char* a : velmo::oficina::ABAS) ok = ok || aba == a;
    if (!ok) {
      std::fprintf(stderr, "velmo-daw: aba desconhecida: %s (editor, mixer, efeitos, sons, assist)\n", aba.c_str());
      return 1;
    }
  }

  QSocketNotifier* notificador = nullptr;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sinais) == 0) {
    notificador = new QSocketNotifier(sinais[1], QSocketNotifier::Read, &app);
    QObject::connect(notificador, &QSocketNotifier::activated, &app, [] {
      char c;
      [[maybe_unused]] auto n = ::read(sinais[1], &c, 1);
      saindoPorSinal = true;
      QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }

  velmo::ui::OpcoesEspaco op;
  op.audio = velmo::sistema::audioDoSistema();
  // A captura é de um momento escolhido: o tutorial só quando pedido.
  op.tutorial = captura.empty();
  op.midi = velmo::sistema::entradasMidiDoSistema();
  velmo::ui::Espaco espaco(std::move(op));
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&espaco] {
    if (espaco.oficina().autoSalvarPendente()) espaco.oficina().autoSalvar();
  });
  PrimeiraPintura pintura;
  espaco.janela().installEventFilter(&pintura);
  espaco.iniciar();
  if (!projeto.empty()) abrirArquivo(espaco.oficina(), projeto);
  if (!faixa.empty()) {
    // A faixa N (contando de 1) e o primeiro clipe dela: o que o editor mostra.
    auto& of = espaco.oficina();
    char* fim = nullptr;
    const long n = std::strtol(faixa.c_str(), &fim, 10);
    if (!fim || *fim || n < 1 || n > long(of.est.p.faixas.size())) {
      std::fprintf(stderr, "velmo-daw: não há faixa %s (o projeto tem %zu)\n", faixa.c_str(), of.est.p.faixas.size());
      return 1;
    }
    const auto& f = of.est.p.faixas[size_t(n - 1)];
    of.est.sel.f = f.id;
    if (f.clipes.empty()) of.est.sel.c.reset();
    else of.est.sel.c = f.clipes.front().id;
    of.redesenharTudo();
  }
  if (vivo) velmo::oficina::alternarVivo(espaco.oficina());
  if (!aba.empty()) espaco.janela().mostrarAba(QString::fromStdString(aba));
  int largura = 1440, altura = 900;
  if (!tamanho.empty() && std::sscanf(tamanho.c_str(), "%dx%d", &largura, &altura) != 2) return uso();
  espaco.janela().resize(largura, altura);
  espaco.janela().show();
  if (!tutorial.empty()) {
    const int n = std::atoi(tutorial.c_str());
    if (n < 1 || n > 7) return uso();
    QTimer::singleShot(0, &app, [&espaco, n] { espaco.janela().tutorial(n - 1); });
  }

  if (!captura.empty()) {
    // Deixa a janela assentar (layout, primeira pintura, animação do aviso) e fotografa.
    QTimer::singleShot(400, &app, [&] {
      QPixmap img = espaco.janela().grab();
      const bool ok = img.save(QString::fromStdString(captura), "PNG");
      std::fprintf(stderr, "velmo-daw: primeira pintura em %.0f ms\n", pintura.ms);
      if (!ok) std::fprintf(stderr, "velmo-daw: não consegui salvar a imagem em %s\n", captura.c_str());
      app.exit(ok ? 0 : 1);
    });
  }
  const int r = app.exec();
  if (saindoPorSinal) {
    // O salvamento pendente já foi escrito (aboutToQuit). Desmontar o resto (fechar a saída
    // de áudio, esperar trabalhos de fundo) leva segundos e ninguém mais espera por ele.
    std::fflush(nullptr);
    ::_exit(r);
  }
  return r;
}
