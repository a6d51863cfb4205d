// velmo gravar: toca o projeto pela saída de verdade a partir de um compasso e grava a
// entrada durante N compassos, como a janela grava: o mesmo corte (latências e "Atraso
// extra"), o mesmo nome, o mesmo clipe na primeira faixa de áudio armada.
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "comando.h"
#include "controle/gravador.h"
#include "motor/motor.h"
#include "motor/render.h"
#include "oficina/gravacao.h"
#include "projeto/armazem.h"
#include "projeto/arquivo.h"

namespace velmo::app {

bool carregarProjeto(const std::string& entrada, Projeto& p, Amostras& am, std::string& erro);

namespace {

constexpr const char* USO =
    "uso: velmo gravar ENTRADA --desde COMPASSO --compassos N [--entrada NOME] [--api API] [--medir] -o SAIDA.velmodaw";

struct Laco {
  grafo::ContextoTempoReal& ctx;
  TiqueManual& tique;
  Gravador& grav;
  // Anda o tempo real até `ate` (tempo do contexto) ou até a entrada sumir.
  bool ate(double fim, int64_t desde, double limiteSeg) {
    const auto ini = std::chrono::steady_clock::now();
    while (ctx.agora() < fim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      tique.disparar();
      ctx.processarPendentes();
      grav.drenar();
      const int64_t visto = std::max(grav.fimCapturado(), desde);
      if (double(ctx.quadrosEntregues() - visto) > oficina::SEGUNDOS_SEM_ENTRADA * ctx.taxa()) return false;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - ini).count() > limiteSeg) return false;
    }
    return true;
  }
};

int gravarCmd(const Args& a) {
  auto pos = posicionais(a, {"--desde", "--compassos", "--entrada", "--api", "-o"});
  const std::string saida = opcao(a, "-o");
  if (pos.size() != 1 || saida.empty() || !temOpcao(a, "--desde") || !temOpcao(a, "--compassos")) return falha(USO);
  Projeto p;
  Amostras am;
  std::string erro;
  if (!carregarProjeto(pos[0], p, am, erro)) return falha(erro);
  long long desde = 0, n = 0;
  if (!inteiroDe(opcao(a, "--desde"), desde) || !inteiroDe(opcao(a, "--compassos"), n))
    return falha("--desde precisa de um compasso e --compassos de um número inteiro.");
  if (desde < 0 || desde >= p.compassos)
    return falha("--desde fora da música (0 a " + std::to_string(p.compassos - 1) + ").");
  if (n < 1 || n > 999) return falha("--compassos precisa ser de 1 a 999.");

  auto disp = grafo::dispositivoRtAudio(opcao(a, "--api"));
  disp->pedirEntrada(2, opcao(a, "--entrada"));
  std::unique_ptr<grafo::ContextoTempoReal> ctx;
  try {
    ctx = std::make_unique<grafo::ContextoTempoReal>(std::move(disp), 44100, 2, 256);
  } catch (const std::exception& e) {
    return falha(std::string("Não abri a entrada de áudio: ") + e.what());
  }
  Gravador grav(ctx->taxa());
  ctx->definirEntrada(&grav);
  if (!ctx->iniciar(erro)) return falha("Não consegui iniciar o áudio: " + erro);
  auto t = std::make_unique<TiqueManual>();
  TiqueManual& tique = *t;
  Motor m(*ctx, Aleatorio::doSistema(), std::move(t));
  Laco laco{*ctx, tique, grav};
  const double sr = ctx->taxa();

  // A latência: a medida agora (um clique pela saída, achado na entrada) ou a informada
  // pelo dispositivo; mais o atraso extra da máquina.
  std::optional<double> medida;
  if (temOpcao(a, "--medir")) {
    auto fonte = ctx->criarFonteBuffer();
    fonte->definirBuffer(cliqueDeMedicao(sr));
    fonte->conectar(ctx->destino());
    const double tc = ctx->agora() + 0.3;
    fonte->iniciar(tc);
    grav.iniciar();
    laco.ate(tc + 3.0, ctx->quadrosEntregues(), 15);  // até 3 s de ida e volta
    medida = idaEVolta(grav.parar(), std::llround(tc * sr));
    fonte->desconectar();
    if (!medida) return falha("Não ouvi o clique de medição na entrada: ligue a saída na entrada para medir.");
    std::cerr << "Ida e volta medida: " << std::lround(*medida * 1000) << " ms" << std::endl;
    laco.ate(ctx->agora() + 0.3, ctx->quadrosEntregues(), 10);  // o clique passa
  }
  double extraMs = 0;
  {
    Armazem arm;
    if (auto v = arm.lerLocal(oficina::CHAVE_ATRASO)) {
      try {
        extraMs = std::stod(*v);
      } catch (...) {
      }
    }
    if (!std::isfinite(extraMs)) extraMs = 0;
  }

  const int passo = int(desde) * PASSOS;
  m.tocar(p, am, passo);
  const double t0 = m.marcas().front().t;
  const int64_t q0 = ctx->quadrosEntregues();
  grav.iniciar();
  const double barra = 240.0 / p.bpm;
  // O clique da medição vai direto à saída; a música ainda passa pela compensação dos
  // efeitos e pelo look-ahead da cadeia do mestre.
  const double latencia =
      (medida ? *medida : ctx->dispositivo().latenciaEntradaSegundos() + ctx->latenciaSaida()) +
      double(m.latenciaFaixas() + latenciaMestre(sr)) / sr;
  const double atraso = latencia + extraMs / 1000.0;
  std::cerr << "Gravando " << n << " compasso(s) desde o compasso " << desde + 1 << "…" << std::endl;
  const bool inteira = laco.ate(t0 + double(n) * barra + atraso + 0.05, q0, double(n) * barra + atraso + 30);
  Tomada tomada = grav.parar();
  m.parar();
  ctx->definirEntrada(nullptr);
  ctx->parar();
  if (!inteira) std::cerr << oficina::MSG_ENTRADA_SUMIU << std::endl;

  std::optional<double> volta;
  if (p.loop.ligado && p.loop.fim > p.loop.ini) volta = double(p.loop.fim - p.loop.ini) * barra;
  auto r = recortarTomada(tomada, t0, atraso, volta, oficina::silencioAteOCompasso(passo, p.bpm, sr));
  if (!r || r->duracaoVista() < 0.05) return falha(oficina::MSG_NADA_GRAVADO);
  r->n = std::min<int64_t>(r->n, std::llround(double(n) * barra * sr));  // os N compassos pedidos
  auto buf = montarTomada(std::move(tomada), *r);
  auto amostra = oficina::amostraDaTomada(buf, oficina::nomeDaGravacao(p, am));
  am.inserir(amostra);

  std::string faixa;
  for (const auto& f : p.faixas)
    if (faixa.empty() && f.tipo == TipoFaixa::Audio && f.armada.value_or(false)) faixa = f.id;
  if (faixa.empty()) {
    Faixa f = faixaNova("audio", int(p.faixas.size()));
    f.nome = "Gravação";
    faixa = f.id;
    p.faixas.push_back(std::move(f));
  }
  auto clipe = oficina::colocarGravacao(p, faixa, *amostra, int(desde));
  const std::string texto = arquivoProjeto(p, am);
  erro = escreverArquivoAtomico(saida, texto);
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  std::cerr << oficina::mensagemGravacao(amostra->nome, buf->duracao(), int(desde)) << std::endl;
  std::cout << Json{{"arquivo", saida},
                    {"faixa", faixa},
                    {"clipe", clipe.value_or("")},
                    {"amostra", amostra->id},
                    {"compasso", desde},
                    {"segundos", buf->duracao()},
                    {"latencia", latencia},
                    {"medida", medida.has_value()},
                    {"completa", inteira}}
                   .dump(2)
            << "\n";
  return 0;
}

Registro r("gravar",
           "gravar ENTRADA --desde COMPASSO --compassos N [--entrada NOME] -o SAIDA.velmodaw  grava a entrada sobre a música",
           &gravarCmd);

}  // namespace
}  // namespace velmo::app
