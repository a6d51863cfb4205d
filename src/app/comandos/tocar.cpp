// velmo tocar: o projeto pela placa de som, com o agendador de tempo real.
// O laço principal faz o papel do timer de 25 ms da interface.
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "comando.h"
#include "motor/motor.h"

namespace velmo::app {

bool carregarProjeto(const std::string& entrada, Projeto& p, Amostras& am, std::string& erro);

namespace {

int tocarCmd(const Args& a) {
  auto pos = posicionais(a, {"--desde", "--segundos"});
  if (pos.size() != 1) return falha("uso: velmo tocar ENTRADA [--desde COMPASSO] [--segundos S]");
  Projeto p;
  Amostras am;
  std::string erro;
  if (!carregarProjeto(pos[0], p, am, erro)) return falha(erro);
  long long desde = 0;
  double segundos = -1;
  if ((temOpcao(a, "--desde") && !inteiroDe(opcao(a, "--desde"), desde)) ||
      (temOpcao(a, "--segundos") && !numeroDe(opcao(a, "--segundos"), segundos)))
    return falha("--desde precisa de um compasso e --segundos de um número.");
  if (desde < 0 || desde >= p.compassos) return falha("--desde fora da música (0 a " + std::to_string(p.compassos - 1) + ").");

  std::unique_ptr<grafo::ContextoTempoReal> ctx;
  try {
    ctx = std::make_unique<grafo::ContextoTempoReal>(grafo::dispositivoRtAudio(), 44100, 2, 256);
  } catch (const std::exception& e) {
    return falha(std::string("Não há saída de áudio disponível: ") + e.what());
  }
  if (!ctx->iniciar(erro)) return falha("Não consegui iniciar a saída de áudio: " + erro);

  auto rel = std::make_unique<TiqueManual>();
  TiqueManual* relogio = rel.get();
  Motor m(*ctx, Aleatorio::doSistema(), std::move(rel));
  m.tocar(p, am, int(desde) * PASSOS);
  const auto ini = std::chrono::steady_clock::now();
  int ultimo = -1;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    relogio->disparar();
    ctx->processarPendentes();
    const double passou = std::chrono::duration<double>(std::chrono::steady_clock::now() - ini).count();
    int compasso = int(std::floor(m.posicao() / PASSOS));
    if (compasso != ultimo) {
      std::cerr << "\rCompasso " << compasso + 1 << " de " << p.compassos << std::flush;
      ultimo = compasso;
    }
    if (segundos >= 0 && passou >= segundos) break;
    if (m.fimEm() && ctx->agora() >= *m.fimEm() + 2) break;  // a cauda de reverb soa até o fim
  }
  std::cerr << "\n";
  const double pos_ = m.posicao();
  m.parar();
  ctx->parar();
  std::cout << Json{{"tocouSegundos", std::chrono::duration<double>(std::chrono::steady_clock::now() - ini).count()},
                    {"posicao", pos_},
                    {"terminou", m.fimEm().has_value()}}
                   .dump(2)
            << "\n";
  return 0;
}

Registro r("tocar", "tocar ENTRADA [--desde COMPASSO] [--segundos S]  toca pela placa de som", &tocarCmd);

}  // namespace
}  // namespace velmo::app
