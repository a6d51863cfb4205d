// Exportar WAV e MIDI: trabalho numa thread, progresso, cancelamento, erro, nomes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "apoio.h"
#include "oficina/exportar.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

// Um render falso que anda em passos e respeita o cancelamento.
struct RenderFalso {
  // Gate for the fake render: each of its ten steps waits in 1 ms sleeps until `liberar` or
  // `cancelar` is set, so a test can look at an export that is still running before letting it
  // finish.
  std::atomic<bool> liberar{false};
  bool falhar = false;
  PrepararRender preparar() {
    return [this](const Projeto& p, const Amostras&) -> TrabalhoRender {
      const std::string nome = p.nome;  // cópia: o projeto pode mudar durante o render
      return [this, nome](const Progresso& prog, const std::atomic<bool>& cancelar) -> grafo::BufferPtr {
        // Progress goes 0.1, 0.2 … 1.0. Before each step `cancelar` is checked, so a cancellation
        // throws at the next step, before that step's progress is reported.
        for (int i = 1; i <= 10; ++i) {
          while (!liberar && !cancelar) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (cancelar) throw std::runtime_error("Render cancelado.");
          prog(i / 10.0);
        }
        // `falhar` is checked only after all ten steps, so the error arrives after progress has
        // reached 1.0.
        if (falhar) throw std::runtime_error("memória insuficiente");
        // The buffer is 2 channels × 100 frames at 44100 Hz. As 16-bit WAV that makes 100 × 2 × 2
        // = 400 data bytes after the 44-byte header.
        auto b = std::make_shared<grafo::BufferAudio>(2, 100, 44100);
        b->canais[0][10] = 0.5f;  // pico em -6,0 dBFS
        return b;
      };
    };
  }
};

// Each pass sleeps 1 ms and advances the fake clock by 50 ms. The loop stops as soon as
// `exportando` is false, or after 2000 passes.
void esperar(Bancada& b) {
  for (int i = 0; i < 2000 && exportando(*b.of); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b.relogio.avancar(50);
  }
}

// The body runs after the `r` member is built, so `r.preparar()` can capture `this`. The Oficina
// is rebuilt with the fake render, and `motor` points at the MotorFalso that `criarMotor` creates.
struct ComRender : Bancada {
  RenderFalso r;
  ComRender() : Bancada(true, true) {
    Audio a;
    a.decodificar = decodificarFalso;
    a.prepararRender = r.preparar();
    a.criarMotor = [this](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
      auto m = std::make_unique<MotorFalso>();
      motor = m.get();
      return m;
    };
    of = std::make_unique<Oficina>(vista, relogio, std::move(a), armazem.get());
    of->iniciar();
  }
};

}  // namespace

TEST(Nomes, WavEMidi) {
  Projeto p;
  p.nome = "Mix: 1/2";
  p.bpm = 124;
  // The WAV name replaces ':' and '/' with '-' and adds the key "8A". The MIDI name keeps the raw
  // project name and a fractional BPM.
  EXPECT_EQ(nomeDoWav(p), "Mix- 1-2 124BPM 8A.wav");
  p.bpm = 127.5;
  EXPECT_EQ(nomeDoMidi(p), "Mix: 1/2 127.5BPM.mid");
}

TEST(ExportarWav, ProgressoDepoisSalvaEMostraORelatorio) {
  ComRender b;
  // At 124 BPM, 62 bars of four beats last 62 × 4 × 60 / 124 = 120 s, which is the "2:00" in the
  // report, even though the rendered buffer is far shorter.
  b.of->mudar([](Projeto& p) { p.compassos = 62; p.bpm = 124; p.nome = "Pista"; });  // 120 s
  b.vista.destino = b.pasta + "/saida.wav";
  exportarWav(*b.of);
  EXPECT_TRUE(exportando(*b.of));
  EXPECT_EQ(b.vista.avisos.back(), "Gerando o WAV…");
  EXPECT_EQ(b.vista.progresso, 0);
  // O projeto continua editável enquanto o render anda.
  b.of->mudar([](Projeto& p) { p.nome = "Outro"; });
  b.r.liberar = true;
  esperar(b);
  ASSERT_FALSE(exportando(*b.of));
  EXPECT_EQ(b.vista.propostos.back(), "Outro 124BPM 8A.wav");
  EXPECT_EQ(b.vista.relatorio.rfind("WAV pronto | <p>saida.wav · 2:00 · 44,1 kHz, 16 bits, lê em qualquer CDJ</p>", 0), 0u)
      << b.vista.relatorio;
  EXPECT_FALSE(b.of->avisoVisivel());
  // O WAV de 16 bits do buffer renderizado, inteiro (mais curto que o corte).
  std::ifstream in(*b.vista.destino, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s.size(), 44u + 100 * 4);
  EXPECT_EQ(s.substr(0, 4), "RIFF");
}

TEST(ExportarWav, CanceladoErroOuDialogoCanceladoNaoSalvam) {
  {
    ComRender b;
    exportarWav(*b.of);
    // `liberar` is never set here, so the render leaves its wait only through cancellation. The
    // result is "WAV não salvo." and no name is proposed.
    cancelarExportacao(*b.of);
    esperar(b);
    EXPECT_EQ(b.vista.avisos.back(), "WAV não salvo.");
    EXPECT_TRUE(b.vista.propostos.empty());
  }
  {
    ComRender b;
    b.r.falhar = true;
    b.r.liberar = true;
    exportarWav(*b.of);
    esperar(b);
    EXPECT_EQ(b.vista.avisos.back(), "O Velmo Master não rodou: memória insuficiente");
  }
  {
    ComRender b;
    b.r.liberar = true;
    // An empty destination stands for the save dialog being dismissed. The message is the same as
    // for a cancelled render, and no report is shown.
    b.vista.destino.reset();
    exportarWav(*b.of);
    esperar(b);
    EXPECT_EQ(b.vista.avisos.back(), "WAV não salvo.");
    EXPECT_TRUE(b.vista.relatorio.empty());
  }
}

TEST(ExportarWav, ParaAReproducaoEFecharNoMeioNaoTrava) {
  ComRender b;
  tocar(*b.of);
  ASSERT_TRUE(tocando(*b.of));
  exportarWav(*b.of);
  EXPECT_FALSE(tocando(*b.of));
  b.of.reset();  // cancela e espera a thread
}

TEST(ExportarMidi, SalvaComONomeEsperadoSemMensagem) {
  Bancada b;
  b.of->iniciar();
  b.vista.destino = b.pasta + "/demo.mid";
  const size_t avisos = b.vista.avisos.size();
  exportarMidi(*b.of);
  EXPECT_EQ(b.vista.propostos.back(), b.of->est.p.nome + " 124BPM.mid");
  EXPECT_EQ(b.vista.avisos.size(), avisos);
  std::ifstream in(*b.vista.destino, std::ios::binary);
  char cab[4] = {};
  in.read(cab, 4);
  EXPECT_EQ(std::string(cab, 4), "MThd");
}

namespace {
// Uses the default Bancada with a renderer that always returns a 441-frame stereo buffer and a
// fixed 60-byte WAV payload.
struct ComRenderizador : Bancada {
  ComRenderizador() {
    Audio a;
    a.decodificar = decodificarFalso;
    a.renderizador = [] {
      Renderizador r;
      r.renderizar = [](const Projeto&, const Amostras&) { return std::make_shared<const grafo::BufferAudio>(2, 441, 44100); };
      r.wav = [](const grafo::BufferAudio&, std::optional<double>) { return Bytes(60, 3); };
      return r;
    };
    of = std::make_unique<Oficina>(vista, relogio, std::move(a), armazem.get());
    of->iniciar();
  }
};
// Reads the whole file as binary. A missing file gives an empty string.
std::string conteudo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
}  // namespace

TEST(ExportarStems, ProgressoPorFaixaZipENomes) {
  ComRenderizador b;
  b.vista.destino = b.pasta + "/stems.zip";
  exportarStems(*b.of);
  esperar(b);
  EXPECT_EQ(b.vista.propostos.back(), b.of->est.p.nome + " 124BPM 8A stems.zip");
  EXPECT_EQ(b.vista.avisos.back(), "Stems prontos: um WAV por faixa, todos começando no compasso 1.");
  EXPECT_EQ(conteudo(*b.vista.destino).substr(0, 2), "PK");
  // Second run with the dialog dismissed: stems report "Stems não salvos."
  b.vista.destino.reset();
  exportarStems(*b.of);
  esperar(b);
  EXPECT_EQ(b.vista.avisos.back(), "Stems não salvos.");
}

TEST(ExportarAbleton, SalvaOZipOuSeCalaQuandoCancelado) {
  ComRenderizador b;
  b.vista.destino = b.pasta + "/set.zip";
  exportarAbleton(*b.of);
  EXPECT_EQ(b.vista.avisos.front(), "Preparando o set do Ableton…");
  esperar(b);
  EXPECT_EQ(b.vista.propostos.back(), b.of->est.p.nome + " (Ableton).zip");
  EXPECT_EQ(b.vista.avisos.back(), "Pronto: abra o zip e dê dois cliques no .als dentro da pasta. Precisa do Ableton Live 12.");
  EXPECT_EQ(conteudo(*b.vista.destino).substr(0, 2), "PK");
  // With the dialog dismissed, the Ableton export leaves no visible warning, unlike the stems
  // export.
  b.vista.destino.reset();
  exportarAbleton(*b.of);
  esperar(b);
  EXPECT_FALSE(b.of->avisoVisivel());
}
