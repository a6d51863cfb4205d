#include "motor/render.h"
#include "motor/warp.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "motor/motor.h"
#include "motor/tipos_grafo.h"

namespace velmo {


int latenciaMestre(double taxa) {
  static std::mutex mu;
  static std::map<double, int> cache;
  {
    std::lock_guard<std::mutex> l(mu);
    auto it = cache.find(taxa);
    if (it != cache.end()) return it->second;
  }
  ContextoOffline ctx(1, size_t(std::max(1.0, std::round(taxa * 0.1))), taxa);
  Motor m(ctx, Aleatorio(1));
  auto um = std::make_shared<BufferAudio>(1, 1, taxa);
  um->canais[0][0] = 0.5f;
  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(um);
  src->conectar(m.entradaMestre());
  src->iniciar(0);
  BufferPtr r = ctx.renderizar();
  int idx = 0;
  float maior = -1;
  const auto& c = r->canais[0];
  for (size_t i = 0; i < c.size(); ++i)
    if (std::fabs(c[i]) > maior) {
      maior = std::fabs(c[i]);
      idx = int(i);
    }
  std::lock_guard<std::mutex> l(mu);
  cache[taxa] = idx;
  return idx;
}

double segundosCompassos(const Projeto& p, int ini, int fim) {
  return std::max(0, fim - ini) * 240.0 / bpmSeguro(p.bpm);
}

BufferPtr renderizar(const Projeto& original, const Amostras& amostras, const OpcoesRender& o) {
  if (!std::isfinite(o.taxa) || o.taxa < 3000 || o.taxa > 384000)
    throw ErroRender("Taxa de amostragem inválida: use de 3000 a 384000 Hz.");
  const Projeto& p = original;  // o motor só lê o projeto: nada de cópia
  const double taxa = o.taxa;
  const double d16 = duracaoPasso(p.bpm);
  const int ini = std::max(0, o.ini);
  const int fim = o.fim.value_or(p.compassos);
  const int passos = std::max(0, fim - ini) * PASSOS;
  // Quatro horas de áudio já são um pedido errado, não uma música.
  if (passos * d16 > 4 * 3600) throw ErroRender("Trecho longo demais para renderizar (mais de 4 horas).");
  const int latMestre = latenciaMestre(taxa);
  // A música começa depois de um trecho de silêncio (quanta inteiros): os compressores do
  // mestre e dos racks saem da redução inicial como no tocar ao vivo, onde o contexto já
  // estava rodando. O trecho e as latências saem do começo do resultado.
  const int preFrames = int(std::ceil(AQUECIMENTO * taxa / QUANTUM)) * QUANTUM;
  const double pre = preFrames / taxa;

  int latFaixas = 0;
  for (const Faixa& f : p.faixas) latFaixas = std::max(latFaixas, latenciaRack(f, taxa));
  const int lat = latMestre + latFaixas + preFrames;

  ContextoOffline ctx(2, size_t(std::ceil((passos * d16 + 2) * taxa)) + size_t(lat), taxa);
  Motor m(ctx, o.semente ? Aleatorio(*o.semente) : Aleatorio::doSistema());
  m.definirAmostras(amostras);
  m.aplicarMix(p, true);
  m.retomarAudio(p, amostras, ini * PASSOS, pre);

  auto bloco = [&](int k) {
    for (int i = k * 32; i < std::min(passos, (k + 1) * 32); ++i)
      m.passo(p, amostras, ini * PASSOS + i, pre + i * d16);
  };
  const int blocos = (passos + 31) / 32;
  auto checar = [&] {
    if (o.cancelar && o.cancelar->load()) throw RenderCancelado();
  };
  bloco(0);
  bloco(1);
  for (int k = 1; k + 1 < blocos; ++k) {
    double t = (preFrames + std::floor(k * 32 * d16 * taxa / QUANTUM) * QUANTUM) / taxa;
    ctx.suspenderEm(t, [&, k] {
      checar();
      bloco(k + 1);
      if (o.aoBloco) o.aoBloco(ctx.nosRegistrados());
    });
  }
  checar();
  BufferPtr r = ctx.renderizar([&](double f) {
    checar();
    if (o.progresso) o.progresso(f);
  });
  if (lat == 0) return r;
  // O buffer acabou de sair do render e só nós o seguramos: corta no lugar, sem uma segunda cópia
  // da música inteira na memória.
  auto saida = std::const_pointer_cast<BufferAudio>(r);
  for (auto& ch : saida->canais) ch.erase(ch.begin(), ch.begin() + std::min<long>(lat, long(ch.size())));
  return saida;
}

Amostras instantaneo(const Amostras& am) {
  Amostras r;
  for (const AmostraPtr& a : am) {
    auto c = std::make_shared<Amostra>(*a);
    c->esticados = std::make_shared<CacheEsticados>(a->esticados ? *a->esticados : CacheEsticados{});
    r.inserir(c);
  }
  return r;
}

}  // namespace velmo
