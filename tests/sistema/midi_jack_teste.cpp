// A controladora pelo caminho de verdade: um servidor JACK (driver dummy, sem placa) e uma
// porta MIDI virtual do RtMidi fazendo o papel do aparelho. Notas, cc, running status,
// System Exclusive e relógio chegam (ou não) ao espaço de trabalho como a ponte manda, e
// uma nota tocada com o transporte andando cai no passo certo do clipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../oficina/apoio.h"
#include "oficina/midi.h"
#include "oficina/transporte.h"
#include "sistema/midi_real.h"

extern char** environ;

using namespace velmo;
using namespace std::chrono_literals;

namespace {

// O servidor JACK deste processo, com nome próprio (os testes rodam em paralelo).
class ServidorJack {
 public:
  ServidorJack() {
    if (!std::filesystem::exists("/usr/bin/jackd")) {
      motivo = "jackd não está instalado (scripts/instalar-dependencias.sh instala o jackd1)";
      return;
    }
    nome = "velmo-teste-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", nome.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    std::vector<std::string> args = {"jackd", "-n", nome, "-d", "dummy", "-r", "44100", "-p", "128"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int r = posix_spawn(&pid, "/usr/bin/jackd", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) {
      pid = -1;
      motivo = "não consegui iniciar o jackd";
      return;
    }
    // Pronto quando um cliente consegue entrar.
    for (int i = 0; i < 100; ++i) {
      jack_status_t st;
      if (jack_client_t* c = jack_client_open("sonda", JackNoStartServer, &st)) {
        jack_client_close(c);
        return;
      }
      int estado = 0;
      if (::waitpid(pid, &estado, WNOHANG) == pid) {
        pid = -1;
        motivo = "o jackd saiu logo ao iniciar (sem /dev/shm?)";
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    motivo = "o jackd não respondeu em 5 s";
  }
  ~ServidorJack() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int estado = 0;
      for (int i = 0; i < 100 && ::waitpid(pid, &estado, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      if (::waitpid(pid, &estado, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &estado, 0);
      }
    }
  }
  pid_t pid = -1;
  std::string nome, motivo;
};

// O aparelho de mentira: uma porta de saída virtual no JACK.
struct Aparelho {
  RtMidiOut out{RtMidi::UNIX_JACK, "Controladora Teste"};
  Aparelho() { out.openVirtualPort("pads"); }
  void enviar(std::vector<unsigned char> b) { out.sendMessage(&b); }
};

using Recebidas = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Espera até `n` mensagens (ou o prazo) pelo descritor, como a janela.
Recebidas esperar(shell::EntradasMidi& e, size_t n, std::chrono::milliseconds prazo = 3000ms) {
  Recebidas r;
  const auto fim = std::chrono::steady_clock::now() + prazo;
  while (r.size() < n && std::chrono::steady_clock::now() < fim) {
    pollfd p{e.descritorAcordar(), POLLIN, 0};
    ::poll(&p, 1, 50);
    e.entregar([&](const std::string& porta, const uint8_t* d, size_t t, int64_t) { r.push_back({porta, {d, d + t}}); });
  }
  return r;
}

class MidiJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!servidor.motivo.empty()) GTEST_SKIP() << servidor.motivo;
  }
  ServidorJack servidor;
};

}  // namespace

TEST_F(MidiJack, AsMensagensChegamFiltradasEUmSegundoLigarNaoDuplica) {
  Aparelho aparelho;
  auto entradas = sistema::entradasMidiDoSistema("jack");
  auto r = entradas->ligar();
  ASSERT_TRUE(r.nomes) << r.erro;
  r = entradas->ligar();  // de novo: substitui, não soma
  ASSERT_TRUE(r.nomes) << r.erro;
  ASSERT_EQ(r.nomes->size(), 1u);
  const std::string porta = r.nomes->front();
  EXPECT_NE(porta.find("Controladora Teste"), std::string::npos) << porta;
  std::this_thread::sleep_for(100ms);  // a conexão assenta no próximo ciclo do servidor

  aparelho.enviar({0x90, 60, 100});
  aparelho.enviar({0xF8});                                // relógio
  aparelho.enviar({0xB0, 21, 64});
  aparelho.enviar({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // System Exclusive
  aparelho.enviar({0xFE});                                // sensor ativo
  aparelho.enviar({0x90, 62, 100, 64, 100});              // running status num pacote
  aparelho.enviar({0xF1, 0x20});                          // quarter frame
  aparelho.enviar({0x90, 60, 0});                         // velocidade 0 passa igual
  const Recebidas esperado = {{porta, {0x90, 60, 100}},
                              {porta, {0xB0, 21, 64}},
                              {porta, {0x90, 62, 100}},
                              {porta, {0x90, 60, 0}}};
  EXPECT_EQ(esperar(*entradas, 4), esperado);
  EXPECT_TRUE(esperar(*entradas, 1, 300ms).empty());  // nada em dobro, nada do que foi filtrado
}

TEST_F(MidiJack, NotaTocadaComOTransporteAndandoCaiNoPassoCerto) {
  Aparelho aparelho;
  oficina::teste::Bancada b;
  auto& of = *b.of;
  of.controladora.entradas = sistema::entradasMidiDoSistema("jack");
  of.iniciar();
  oficina::iniciarControladora(of);
  ASSERT_TRUE(of.est.midi.portas);
  ASSERT_EQ(of.est.midi.portas->size(), 1u);
  std::this_thread::sleep_for(100ms);
  Faixa* baixo = nullptr;
  for (auto& f : of.est.p.faixas)
    if (f.tipo == TipoFaixa::Synth && !baixo) baixo = &f;
  ASSERT_TRUE(baixo);
  const std::string fid = baixo->id;
  of.est.sel.f = fid;
  of.acoes.executar("gravar");
  oficina::tocar(of, 0);
  b.motor->atraso = 0.05;  // 0,41 passo a 124 BPM
  b.motor->pos = 21.3;     // ouve-se 20,9 → passo 21

  auto entregarAte = [&](size_t n) {
    size_t total = 0;
    const auto fim = std::chrono::steady_clock::now() + 3s;
    while (total < n && std::chrono::steady_clock::now() < fim) {
      pollfd p{of.controladora.entradas->descritorAcordar(), POLLIN, 0};
      ::poll(&p, 1, 50);
      total += oficina::entregarMidi(of);
    }
    return total;
  };
  aparelho.enviar({0x90, 43, 127});
  ASSERT_EQ(entregarAte(1), 1u);
  EXPECT_EQ(b.motor->notasLigadas.size(), 1u);
  b.motor->pos = 25.2;  // ouve-se 24,8 → 25: 4 passos
  aparelho.enviar({0x80, 43, 0});
  ASSERT_EQ(entregarAte(1), 1u);

  const Clipe* cl = clipeEm(*of.faixa(fid), 21);
  ASSERT_TRUE(cl);
  const int laco = cl->len.value_or(cl->comp) * 16;
  bool achou = false;
  for (const auto& n : *cl->notas)
    if (n.p == 43 && n.t == (21 - cl->ini * 16) % laco && n.d == 4) achou = true;
  EXPECT_TRUE(achou);
}

TEST_F(MidiJack, LinhaDeComandoListaEOuveOQueChega) {
  Aparelho aparelho;
  const std::string velmo = std::string(VELMO_BIN_DIR) + "/src/app/velmo";
  FILE* f = ::popen((velmo + " midi-entradas --api jack --ouvir 2").c_str(), "r");
  ASSERT_TRUE(f);
  char linha[4096];
  ASSERT_TRUE(std::fgets(linha, sizeof linha, f));
  EXPECT_EQ(std::string(linha).find("[\"Controladora Teste"), 0u) << linha;
  std::this_thread::sleep_for(200ms);
  aparelho.enviar({0xF8});
  aparelho.enviar({0x99, 36, 127});
  aparelho.enviar({0xC0, 5});
  std::vector<std::string> linhas;
  while (std::fgets(linha, sizeof linha, f)) linhas.emplace_back(linha);
  EXPECT_EQ(::pclose(f), 0);
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0].find(R"({"porta":"Controladora Teste)"), 0u) << linhas[0];
  EXPECT_NE(linhas[0].find(R"(","dados":[153,36,127],"tipo":"liga","n":36,"v":1.0})"), std::string::npos)
      << linhas[0];
  EXPECT_NE(linhas[1].find(R"(","dados":[192,5],"tipo":null,"n":null,"v":null})"), std::string::npos) << linhas[1];
}
