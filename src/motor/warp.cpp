#include "motor/warp.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "grafo/sem_denormais.h"

namespace velmo::motor {

using grafo::BufferAudio;

namespace {

double arredondar(double x) { return std::floor(x + 0.5); }

// Laços vetoriais escritos com os vetores do GCC/Clang: 4 floats cabem num
// registrador SSE2 (o mínimo do x86-64) e viram código escalar em outras CPUs.
using v4 = float __attribute__((vector_size(16)));
using m4 = int __attribute__((vector_size(16)));

inline v4 ler4(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void gravar4(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }

// Produto interno de n floats, n múltiplo de 16.
float produto(const float* a, const float* b, size_t n) {
  v4 s0{}, s1{}, s2{}, s3{};
  for (size_t i = 0; i < n; i += 16) {
    s0 += ler4(a + i) * ler4(b + i);
    s1 += ler4(a + i + 4) * ler4(b + i + 4);
    s2 += ler4(a + i + 8) * ler4(b + i + 8);
    s3 += ler4(a + i + 12) * ler4(b + i + 12);
  }
  const v4 s = (s0 + s1) + (s2 + s3);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// y[i] += x[i]
void somar(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) gravar4(y + i, ler4(y + i) + ler4(x + i));
  for (; i < n; ++i) y[i] += x[i];
}

// y[i] += x[i] * g[i]
void somarComGanho(float* y, const float* x, const float* g, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) gravar4(y + i, ler4(y + i) + ler4(x + i) * ler4(g + i));
  for (; i < n; ++i) y[i] += x[i] * g[i];
}

// y[i] *= g[i]
void multiplicar(float* y, const float* g, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) gravar4(y + i, ler4(y + i) * ler4(g + i));
  for (; i < n; ++i) y[i] *= g[i];
}

// y[i] += x[i], zerando o que não for finito no resultado.
void somarLimpo(float* y, const float* x, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const v4 v = ler4(y + i) + ler4(x + i);
    gravar4(y + i, (v4)((m4)v & ((v - v) == v4{})));
  }
  for (; i < n; ++i) {
    y[i] += x[i];
    if (!std::isfinite(y[i])) y[i] = 0.0f;
  }
}

// Buffer zerado sem o protótipo copiado canal a canal (metade das escritas).
BufferAudio silencio(size_t nc, size_t frames, double taxa) {
  BufferAudio b;
  b.taxa = taxa;
  b.canais.resize(nc);
  for (auto& c : b.canais) c.assign(frames, 0.0f);
  return b;
}

// NaN e ±∞ viram 0: x − x só é 0 para números finitos.
void zerarNaoFinitos(float* y, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const v4 v = ler4(y + i);
    const m4 finito = (v - v) == v4{};
    gravar4(y + i, (v4)((m4)v & finito));
  }
  for (; i < n; ++i)
    if (!std::isfinite(y[i])) y[i] = 0.0f;
}

// Nenhuma versão esticada leva NaN ou infinito ao grafo: um só valor desses
// trava filtros e compressores do canal até o fim da música.
void limpar(BufferAudio& b) {
  for (auto& c : b.canais) zerarNaoFinitos(c.data(), c.size());
}

BufferAudio copia(const BufferAudio& buf) {
  BufferAudio r = buf;
  if (r.frames() == 0)
    for (auto& c : r.canais) c.assign(1, 0.0f);
  limpar(r);
  return r;
}

// Razão utilizável, ou 0 quando não há como esticar (0, negativa, NaN, ∞).
double razaoUtil(double r) {
  if (!std::isfinite(r) || r <= 0) return 0;
  return std::clamp(r, RAZAO_MIN, RAZAO_MAX);
}

int64_t framesSaida(size_t len, double r) {
  return std::max<int64_t>(1, int64_t(arredondar(double(len) / r)));
}


// Copia guia[ini], guia[ini + passo], ... (n valores); fora do sinal vale 0,
// o que equivale a parar a soma no primeiro deslocamento que passa do fim.
void amostrar(const std::vector<float>& guia, int64_t ini, int64_t passo, size_t n, float* dst) {
  const int64_t len = int64_t(guia.size());
  for (size_t m = 0; m < n; ++m) {
    const int64_t i = ini + int64_t(m) * passo;
    dst[m] = (i >= 0 && i < len) ? guia[size_t(i)] : 0.0f;
  }
}

}  // namespace

BufferAudio esticarBatidas(const BufferAudio& buf, double r, double bpmOrig, double origem) {
  const size_t nc = buf.numCanais();
  if (nc == 0) return BufferAudio(1, 1, buf.taxa);
  r = razaoUtil(r);
  if (r == 0) return copia(buf);
  const double sr = buf.taxa;
  // Sem taxa ou sem andamento não existe grade de batidas: estica inteiro.
  if (!std::isfinite(sr) || sr <= 0 || !std::isfinite(bpmOrig) || bpmOrig <= 0)
    return esticarCompleto(buf, r);
  if (!std::isfinite(origem)) origem = 0;
  SemDenormais sd;

  const int64_t len = int64_t(buf.frames());
  const double Ld = std::clamp(arredondar(60 / bpmOrig / 4 * sr), 1.0, 0x1p40);
  const int64_t L = int64_t(Ld);
  const int64_t n = framesSaida(size_t(len), r);
  int64_t o0 = int64_t(std::fmod(std::clamp(arredondar(origem * sr), -0x1p60, 0x1p60), Ld));
  if (o0 < 0) o0 += L;  // a grade se repete: origem negativa é a mesma grade adiante
  const double L2 = Ld / r;
  const int64_t fade = int64_t(arredondar(0.003 * sr));
  const int64_t entrada = int64_t(arredondar(0.0008 * sr));
  const int64_t fatias = int64_t(std::ceil(double(len - o0) / Ld)) + 1;
  const int64_t espaco = int64_t(arredondar(L2));
  const int64_t h = L / 2;
  const int64_t resto = L - h;

  BufferAudio out = silencio(nc, size_t(n), sr);
  std::vector<const float*> ent(nc);
  std::vector<float*> sai(nc);
  for (size_t c = 0; c < nc; ++c) {
    ent[c] = buf.canais[c].data();
    sai[c] = out.canais[c].data();
  }
  // Ganho da posição k do espaço de uma fatia: entrada de 0,8 ms (menos na
  // fatia −1), saída de 3 ms no fim do espaço e entrada de 3 ms em cada
  // recomeço da segunda metade. Fora dessas bordas vale 1, e aí a cópia é vetorial.
  auto ganho = [&](int64_t k, bool comEntrada) {
    double g = 1;
    if (k >= L) {
      const int64_t q = (k - L) % resto;
      if (q < fade) g *= double(q) / double(fade);
    }
    if (comEntrada && k < entrada) g *= double(k) / double(entrada);
    if (espaco - k < fade) g *= double(espaco - k) / double(fade);
    return float(g);
  };
  auto trecho = [&](int64_t s0, int64_t d0, int64_t kA, int64_t kB, int64_t posA, bool comEntrada) {
    // Em [kA, kB) a posição anda junto com k: a fonte de k é desloc + k.
    const int64_t desloc = s0 + posA - kA;
    const int64_t a = std::max(kA, -desloc);
    const int64_t b = std::min(kB, len - desloc);
    if (b <= a) return;
    int64_t u0 = comEntrada ? std::max(a, entrada) : a;
    if (kA >= L) u0 = std::max(u0, kA + fade - (posA - h));  // q = posA − h + (k − kA)
    u0 = std::min(u0, b);
    const int64_t u1 = std::clamp<int64_t>(espaco - fade + 1, u0, b);
    auto borda = [&](int64_t de, int64_t ate) {
      for (int64_t k = de; k < ate; ++k) {
        const float g = ganho(k, comEntrada);
        for (size_t c = 0; c < nc; ++c) {
          float& y = sai[c][d0 + k];
          y += ent[c][desloc + k] * g;
          if (!std::isfinite(y)) y = 0.0f;
        }
      }
    };
    borda(a, u0);
    for (size_t c = 0; c < nc; ++c) somarLimpo(sai[c] + d0 + u0, ent[c] + desloc + u0, u1 - u0);
    borda(u1, b);
  };
  for (int64_t i = -1; i < fatias; ++i) {
    const int64_t s0 = o0 + i * L;
    const int64_t d0 = int64_t(arredondar(double(o0) / r + double(i) * L2));
    if (s0 + L <= 0 || d0 >= n) continue;
    const int64_t kIni = std::max<int64_t>(0, -d0);
    const int64_t kFim = std::min<int64_t>(espaco, n - d0);
    // A fatia inteira, depois a segunda metade em laço enquanto houver espaço.
    trecho(s0, d0, kIni, std::min(kFim, L), kIni, i >= 0);
    for (int64_t kA = L + std::max<int64_t>(0, (kIni - L) / resto) * resto; kA < kFim; kA += resto) {
      const int64_t a = std::max(kA, kIni);
      trecho(s0, d0, a, std::min(kFim, kA + resto), h + (a - kA), i >= 0);
    }
  }
  return out;  // já limpo a cada soma
}

BufferAudio esticarCompleto(const BufferAudio& buf, double r) {
  const size_t nc = buf.numCanais();
  if (nc == 0) return BufferAudio(1, 1, buf.taxa);
  r = razaoUtil(r);
  if (r == 0) return copia(buf);
  SemDenormais sd;

  constexpr int64_t N = 2048, Hs = 512, RAIO = 512, SOBRE = N - Hs;
  constexpr size_t GROSSO = SOBRE / 8, FINO = SOBRE / 2;  // 192 e 768 deslocamentos
  constexpr size_t CAND_GROSSO = 2 * RAIO / 8 + 1;               // 129 candidatos
  const double Ha = double(Hs) * r;
  const int64_t len = int64_t(buf.frames());
  const int64_t nOut = framesSaida(size_t(len), r);

  std::vector<float> guia(size_t(len), 0.0f);
  for (const auto& c : buf.canais) somar(guia.data(), c.data(), len);
  zerarNaoFinitos(guia.data(), guia.size());
  const float media = 1.0f / float(nc);
  for (float& v : guia) v *= media;

  alignas(16) float janela[N];
  for (int64_t i = 0; i < N; ++i)
    janela[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(N)));

  BufferAudio out = silencio(nc, size_t(nOut + N), buf.taxa);
  std::vector<float> soma(size_t(nOut + N), 0.0f);

  alignas(32) float alvo[FINO];
  alignas(32) float cand[GROSSO + CAND_GROSSO];
  alignas(32) float par[FINO + 8], impar[FINO + 8];

  const int64_t quadros = (nOut + Hs - 1) / Hs;
  int64_t anterior = 0;
  for (int64_t k = 0; k < quadros; ++k) {
    const int64_t nominal = int64_t(arredondar(double(k) * Ha));
    int64_t pos = nominal;
    if (k > 0) {
      const int64_t meta = anterior + Hs;
      // Busca grossa: a cada 8 posições, comparando a cada 8 amostras.
      amostrar(guia, meta, 8, GROSSO, alvo);
      amostrar(guia, nominal - RAIO, 8, GROSSO + CAND_GROSSO - 1, cand);
      float melhor = -INFINITY;
      int64_t grosso = -1;
      for (size_t t = 0; t < CAND_GROSSO; ++t) {
        const int64_t p = nominal - RAIO + 8 * int64_t(t);
        if (p < 0) continue;
        const float s = produto(alvo, cand + t, GROSSO);
        if (grosso < 0 || s > melhor) {
          melhor = s;
          grosso = p;
        }
      }
      // Busca fina: cada posição em ±8, comparando a cada 2 amostras.
      amostrar(guia, meta, 2, FINO, alvo);
      amostrar(guia, grosso - 8, 2, FINO + 8, par);
      amostrar(guia, grosso - 7, 2, FINO + 8, impar);
      melhor = -INFINITY;
      pos = -1;
      for (int64_t t = 0; t <= 16; ++t) {
        const int64_t p = grosso - 8 + t;
        if (p < 0) continue;
        const float* b = (t % 2 == 0) ? par + t / 2 : impar + (t - 1) / 2;
        const float s = produto(alvo, b, FINO);
        if (pos < 0 || s > melhor) {
          melhor = s;
          pos = p;
        }
      }
    }
    anterior = pos;
    const int64_t dst = k * Hs;
    const int64_t n = std::clamp<int64_t>(len - pos, 0, N);
    for (size_t c = 0; c < nc; ++c)
      somarComGanho(out.canais[c].data() + dst, buf.canais[c].data() + pos, janela, n);
    somar(soma.data() + dst, janela, n);
  }

  // Uma divisão por amostra, não uma por canal.
  for (int64_t i = 0; i < nOut; ++i) soma[size_t(i)] = soma[size_t(i)] > 1e-3f ? 1.0f / soma[size_t(i)] : 1.0f;
  for (size_t c = 0; c < nc; ++c) {
    multiplicar(out.canais[c].data(), soma.data(), nOut);
    out.canais[c].resize(size_t(nOut));
  }
  limpar(out);
  return out;
}

std::string fixo(double x, int casas) {
  if (std::isnan(x)) return "NaN";
  if (std::abs(x) >= 1e21) return curto(x);
  casas = std::clamp(casas, 0, 100);
  const bool negativo = x < 0;
  // Expansão decimal exata do double; arredonda meio para cima sobre ela.
  std::vector<char> txt(1200);
  const auto [fim, ec] =
      std::to_chars(txt.data(), txt.data() + txt.size(), std::abs(x), std::chars_format::fixed, 1100);
  std::string s(txt.data(), fim);
  const size_t ponto = s.find('.');
  std::string digitos = s.substr(0, ponto) + s.substr(ponto + 1, size_t(casas));
  const bool sobe = s[ponto + 1 + size_t(casas)] >= '5';
  if (sobe) {
    int i = int(digitos.size()) - 1;
    for (; i >= 0 && digitos[size_t(i)] == '9'; --i) digitos[size_t(i)] = '0';
    if (i < 0)
      digitos.insert(digitos.begin(), '1');
    else
      ++digitos[size_t(i)];
  }
  const size_t inteiros = digitos.size() - size_t(casas);
  std::string r = digitos.substr(0, inteiros);
  if (casas > 0) r += "." + digitos.substr(inteiros);
  return negativo ? "-" + r : r;
}

std::string curto(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (x == 0) return "0";
  char txt[64];
  const auto [fim, ec] = std::to_chars(txt, txt + sizeof txt, std::abs(x), std::chars_format::scientific);
  const std::string s(txt, fim);
  const size_t e = s.find('e');
  std::string digitos;
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digitos += s[i];
  const int k = int(digitos.size());
  const int n = std::stoi(s.substr(e + 1)) + 1;
  std::string r;
  if (k <= n && n <= 21) {
    r = digitos + std::string(size_t(n - k), '0');
  } else if (0 < n && n <= 21) {
    r = digitos.substr(0, size_t(n)) + "." + digitos.substr(size_t(n));
  } else if (-6 < n && n <= 0) {
    r = "0." + std::string(size_t(-n), '0') + digitos;
  } else {
    r = digitos.substr(0, 1);
    if (k > 1) r += "." + digitos.substr(1);
    r += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
  }
  return x < 0 ? "-" + r : r;
}

std::string chaveEsticado(ModoWarp modo, double r, double bpmOrig, double origem) {
  std::string k = textoDe(modo);
  k += ":" + fixo(r, 5) + ":" + curto(bpmOrig) + ":";
  if (modo == ModoWarp::Batidas) k += fixo(origem, 4);
  return k;
}

grafo::BufferPtr esticadoPronto(const Amostra& a, ModoWarp modo, double r, double bpmOrig,
                                double origem) {
  if (!a.esticados) return nullptr;
  const std::string chave = chaveEsticado(modo, r, bpmOrig, origem);
  for (const auto& [k, b] : a.esticados->itens)
    if (k == chave) return b;
  return nullptr;
}

grafo::BufferPtr esticado(Amostra& a, ModoWarp modo, double r, double bpmOrig,
                          double origem) {
  if (!a.buffer) return nullptr;
  if (!a.esticados) a.esticados = std::make_shared<CacheEsticados>();
  const std::string chave = chaveEsticado(modo, r, bpmOrig, origem);
  auto& itens = a.esticados->itens;
  for (const auto& [k, b] : itens)
    if (k == chave) return b;
  auto versao = std::make_shared<const BufferAudio>(
      modo == ModoWarp::Batidas ? esticarBatidas(*a.buffer, r, bpmOrig, origem)
                        : esticarCompleto(*a.buffer, r));
  guardarEsticado(a, modo, r, bpmOrig, origem, versao);
  return versao;
}

void guardarEsticado(Amostra& a, ModoWarp modo, double r, double bpmOrig, double origem,
                     grafo::BufferPtr versao) {
  if (!versao) return;
  if (!a.esticados) a.esticados = std::make_shared<CacheEsticados>();
  const std::string chave = chaveEsticado(modo, r, bpmOrig, origem);
  auto& itens = a.esticados->itens;
  for (auto& [k, b] : itens)
    if (k == chave) {
      b = versao;
      return;
    }
  while (itens.size() >= MAX_ESTICADOS) itens.erase(itens.begin());
  itens.emplace_back(chave, std::move(versao));
}

bool esticarNoCache(Amostra& a, ModoWarp warp, double r, double bpmOrig, double offset) {
  if (!a.buffer || esticadoPronto(a, warp, r, bpmOrig, offset)) return false;
  return esticado(a, warp, r, bpmOrig, offset) != nullptr;
}

std::vector<PedidoWarp> warpsNecessarios(const Projeto& p) {
  std::vector<PedidoWarp> r;
  for (auto& f : p.faixas) {
    if (f.tipo != TipoFaixa::Audio) continue;
    for (auto& c : f.clipes) {
      if (!c.ajustar.value_or(false) || !c.amostra) continue;
      if (!c.warp || *c.warp == ModoWarp::Vinil) continue;
      const ModoWarp warp = *c.warp;
      const double bpmOrig = c.bpmOrig.value_or(p.bpm);
      if (!(bpmOrig > 0)) continue;
      const double razao = p.bpm / bpmOrig;
      if (!std::isfinite(razao) || std::fabs(razao - 1) < 1e-4) continue;
      r.push_back({*c.amostra, warp, razao, bpmOrig, c.offset.value_or(0)});
    }
  }
  return r;
}

int aquecerWarps(const Projeto& p, const Amostras& amostras) {
  int feitos = 0;
  for (auto& w : warpsNecessarios(p))
    if (auto a = amostras.por(w.amostra); a && esticarNoCache(*a, w.modo, w.r, w.bpmOrig, w.origem)) ++feitos;
  return feitos;
}

}  // namespace velmo::motor
