#include "controle/gravador.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motor/wav.h"

namespace velmo {

// --- tomada ------------------------------------------------------------------------

float* Tomada::espaco(int64_t& livre) {
  const int64_t dentro = frames_ % PEDACO;
  if (dentro == 0 && int64_t(pedacos_.size()) * PEDACO == frames_)
    pedacos_.push_back(std::unique_ptr<float[]>(new float[size_t(PEDACO) * 2]));
  livre = PEDACO - dentro;
  return pedacos_.back().get() + dentro * 2;
}

void Tomada::anexar(const float* estereo, int64_t n) {
  while (n > 0) {
    int64_t livre = 0;
    float* d = espaco(livre);
    const int64_t k = std::min(n, livre);
    std::memcpy(d, estereo, size_t(k) * 2 * sizeof(float));
    estereo += k * 2;
    frames_ += k;
    n -= k;
  }
}

void Tomada::anexarSilencio(int64_t n) {
  while (n > 0) {
    int64_t livre = 0;
    float* d = espaco(livre);
    const int64_t k = std::min(n, livre);
    std::memset(d, 0, size_t(k) * 2 * sizeof(float));
    frames_ += k;
    n -= k;
  }
}

void Tomada::consumir(int64_t de, int64_t n, const std::function<void(const float*, int64_t)>& f) {
  de = std::clamp<int64_t>(de, 0, frames_);
  n = std::clamp<int64_t>(n, 0, frames_ - de);
  for (size_t k = 0; k < pedacos_.size() && int64_t(k + 1) * PEDACO <= de; ++k) pedacos_[k].reset();
  while (n > 0) {
    const size_t k = size_t(de / PEDACO);
    const int64_t dentro = de % PEDACO;
    const int64_t m = std::min(n, PEDACO - dentro);
    f(pedacos_[k].get() + dentro * 2, m);
    de += m;
    n -= m;
    if (de % PEDACO == 0) pedacos_[k].reset();
  }
  pedacos_.clear();  // o que sobra depois do corte não volta a ser lido
  frames_ = 0;
}

// --- corte ---------------------------------------------------------------------------

std::optional<Recorte> recortarTomada(const Tomada& t, double t0, double atraso, std::optional<double> volta,
                                int64_t antes) {
  const double sr = t.taxa();
  Recorte r;
  r.taxa = sr;
  const double primeiro = double(t.inicio()) / sr;
  const int64_t corte = std::llround((t0 + atraso - primeiro) * sr);
  r.pular = std::max<int64_t>(0, corte);
  r.silencio = std::max<int64_t>(0, -corte);
  r.frames = t.frames() - r.pular + r.silencio;
  if (t.frames() == 0 || r.frames <= 0) return std::nullopt;
  r.de = 0;
  r.n = r.frames;
  if (volta && *volta > 0) {
    const auto passes = int64_t(std::floor(r.duracaoVista() / *volta));
    if (passes >= 1) {
      r.de = std::llround(double(passes - 1) * *volta * sr);
      r.n = std::min<int64_t>(std::llround(*volta * sr), r.frames - r.de);
    }
  }
  r.antes = std::max<int64_t>(0, antes);
  return r;
}

grafo::BufferPtr montarTomada(Tomada&& t, const Recorte& r) {
  auto buf = std::make_shared<grafo::BufferAudio>();
  buf->taxa = r.taxa;
  buf->canais.resize(2);
  auto& l = buf->canais[0];
  auto& d = buf->canais[1];
  const size_t total = size_t(r.antes + r.n);
  // Reservar não toca as páginas: a memória cresce junto com o que se copia, enquanto os
  // pedaços da tomada vão sendo liberados.
  l.reserve(total);
  d.reserve(total);
  const int64_t silencio = r.antes + std::clamp<int64_t>(r.silencio - r.de, 0, r.n);
  l.insert(l.end(), size_t(silencio), 0.0f);
  d.insert(d.end(), size_t(silencio), 0.0f);
  const int64_t capturados = r.antes + r.n - silencio;
  const int64_t de = r.pular + std::max<int64_t>(0, r.de - r.silencio);
  constexpr int64_t BLOCO = 4096;
  float tl[BLOCO], tr[BLOCO];
  t.consumir(de, capturados, [&](const float* x, int64_t k) {
    while (k > 0) {
      const int64_t m = std::min(k, BLOCO);
      for (int64_t i = 0; i < m; ++i) {
        tl[i] = x[2 * i];
        tr[i] = x[2 * i + 1];
      }
      l.insert(l.end(), tl, tl + m);
      d.insert(d.end(), tr, tr + m);
      x += 2 * m;
      k -= m;
    }
  });
  // Tomada mais curta que o corte pedido (não acontece com um recorte dela mesma).
  l.resize(total, 0.0f);
  d.resize(total, 0.0f);
  return buf;
}

std::optional<double> idaEVolta(Tomada&& t, int64_t quadro, float limiar) {
  const int64_t de = std::max<int64_t>(0, quadro - t.inicio());
  const int64_t inicio = t.inicio();
  std::optional<int64_t> achado;
  int64_t pos = de;
  t.consumir(de, t.frames() - de, [&](const float* x, int64_t k) {
    for (int64_t i = 0; i < k && !achado; ++i)
      if (std::fabs(x[2 * i]) > limiar || std::fabs(x[2 * i + 1]) > limiar) achado = pos + i;
    pos += k;
  });
  if (!achado) return std::nullopt;
  return double(inicio + *achado - quadro) / t.taxa();
}

grafo::BufferPtr cliqueDeMedicao(double taxa) {
  auto b = std::make_shared<grafo::BufferAudio>(2, size_t(std::max(1.0, std::round(0.002 * taxa))), taxa);
  for (auto& c : b->canais) std::fill(c.begin(), c.end(), 0.8f);
  return b;
}

Bytes wavDaTomada(const grafo::BufferAudio& buf) {
  const uint32_t c = uint32_t(buf.numCanais());
  const uint32_t taxa = uint32_t(std::lround(buf.taxa));
  const size_t n = buf.frames();
  const uint32_t dados = uint32_t(n * c * 2);
  Bytes b(44 + size_t(dados));
  uint8_t* p = b.data();
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
  };
  auto u16 = [&](uint32_t v) {
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
  };
  auto txt = [&](const char* s) {
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(s[i]);
  };
  txt("RIFF");
  u32(36 + dados);
  txt("WAVE");
  txt("fmt ");
  u32(16);
  u16(1);
  u16(c);
  u32(taxa);
  u32(taxa * c * 2);
  u16(c * 2);
  u16(16);
  txt("data");
  u32(dados);
  Aleatorio al = Aleatorio::doSistema();
  for (size_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < c; ++k) {
      const double u1 = al.uniforme(), u2 = al.uniforme();
      u16(uint16_t(amostra16(buf.canais[k][i], u1, u2)));
    }
  return b;
}

// --- gravador ------------------------------------------------------------------------

Gravador::Gravador(double taxa, double segundosAnel) : taxa_(taxa), tomada_(taxa) {
  const size_t frames = size_t(std::max(1.0, std::ceil(segundosAnel * taxa)));
  amostras_.assign(frames * 2, 0.0f);
  cabecalhos_.resize(std::max<size_t>(64, frames / 32));  // blocos de 32 frames ou mais
}

void Gravador::entrada(const float* x, int frames, int canais, int64_t quadro) noexcept {
  if (frames <= 0 || canais <= 0 || !x) return;
  float pico = picoJanela_;
  const size_t n = size_t(frames) * size_t(canais);
  for (size_t i = 0; i < n; ++i) pico = std::max(pico, std::fabs(x[i]));
  picoJanela_ = pico;
  framesJanela_ += frames;
  if (framesJanela_ >= 1024) {
    nivel_.store(pico, std::memory_order_relaxed);
    picoJanela_ = 0;
    framesJanela_ = 0;
  }
  if (ligado_.load(std::memory_order_acquire)) {
    const uint32_t geracao = geracao_.load(std::memory_order_acquire);
    const uint64_t cap = amostras_.size();
    const uint64_t wa = escritoA_.load(std::memory_order_relaxed);
    const uint64_t wc = escritoC_.load(std::memory_order_relaxed);
    const uint64_t pedido = uint64_t(frames) * 2;
    if (wa + pedido - lidoA_.load(std::memory_order_acquire) > cap ||
        wc + 1 - lidoC_.load(std::memory_order_acquire) > cabecalhos_.size()) {
      perdidos_.fetch_add(1, std::memory_order_relaxed);  // o carimbo do próximo revela o buraco
    } else {
      uint64_t pos = wa % cap;
      for (int i = 0; i < frames; ++i) {
        const float* f = x + size_t(i) * size_t(canais);
        amostras_[pos] = f[0];
        amostras_[pos + 1] = canais > 1 ? f[1] : f[0];
        pos += 2;
        if (pos >= cap) pos = 0;
      }
      cabecalhos_[wc % cabecalhos_.size()] = {quadro, frames, geracao};
      escritoA_.store(wa + pedido, std::memory_order_release);
      escritoC_.store(wc + 1, std::memory_order_release);
    }
  }
  fim_.store(quadro + frames, std::memory_order_release);
}

void Gravador::iniciar() {
  ligado_.store(false, std::memory_order_release);
  drenar();  // joga fora o que sobrou (a geração anterior)
  tomada_ = Tomada(taxa_);
  primeiro_ = true;
  geracao_.fetch_add(1, std::memory_order_acq_rel);
  perdidos_.store(0, std::memory_order_relaxed);
  ligado_.store(true, std::memory_order_release);
}

void Gravador::drenar() {
  const uint64_t cap = amostras_.size();
  const uint32_t geracao = geracao_.load(std::memory_order_acquire);
  uint64_t rc = lidoC_.load(std::memory_order_relaxed);
  uint64_t ra = lidoA_.load(std::memory_order_relaxed);
  const uint64_t wc = escritoC_.load(std::memory_order_acquire);
  for (; rc < wc; ++rc) {
    const Cabecalho c = cabecalhos_[rc % cabecalhos_.size()];
    const uint64_t pedido = uint64_t(c.frames) * 2;
    if (c.geracao == geracao && ligado_.load(std::memory_order_relaxed)) {
      if (primeiro_) {
        tomada_.comecarEm(c.quadro);
        primeiro_ = false;
      }
      const int64_t esperado = tomada_.inicio() + tomada_.frames();
      // Um buraco (bloco perdido) vira silêncio: o carimbo põe cada bloco no lugar.
      if (c.quadro > esperado) tomada_.anexarSilencio(c.quadro - esperado);
      const int64_t pulo = std::clamp<int64_t>(esperado - c.quadro, 0, c.frames);
      uint64_t pos = (ra + uint64_t(pulo) * 2) % cap;
      int64_t resta = c.frames - pulo;
      while (resta > 0) {
        const int64_t k = std::min<int64_t>(resta, int64_t((cap - pos) / 2));
        tomada_.anexar(amostras_.data() + pos, k);
        pos = (pos + uint64_t(k) * 2) % cap;
        resta -= k;
      }
    }
    ra += pedido;
    lidoA_.store(ra, std::memory_order_release);
    lidoC_.store(rc + 1, std::memory_order_release);
  }
}

Tomada Gravador::parar() {
  drenar();
  ligado_.store(false, std::memory_order_release);
  Tomada t = std::move(tomada_);
  tomada_ = Tomada(taxa_);
  primeiro_ = true;
  return t;
}

}  // namespace velmo
