// decodeAudioData: libsndfile lê da memória (WAV, AIFF, FLAC, Ogg, MP3) e libsoxr
// reamostra à taxa pedida em alta qualidade, mantendo os canais. Lê e reamostra em
// blocos: a memória é a do resultado, e os limites valem antes de ela crescer.
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "grafo/grafo.h"

namespace velmo::grafo {

namespace {

struct Memoria {
  const uint8_t* dados;
  sf_count_t tamanho;
  sf_count_t pos = 0;
};

sf_count_t tamanhoV(void* u) { return static_cast<Memoria*>(u)->tamanho; }
sf_count_t buscarV(sf_count_t off, int whence, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->tamanho;
  // O deslocamento vem do tamanho de um bloco lido do arquivo: pode ser qualquer coisa.
  if (off > m->tamanho - base || off < -base) return -1;
  m->pos = base + off;
  return m->pos;
}
sf_count_t lerV(void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const sf_count_t k = std::max<sf_count_t>(0, std::min(n, m->tamanho - m->pos));
  std::memcpy(ptr, m->dados + m->pos, size_t(k));
  m->pos += k;
  return k;
}
sf_count_t escreverV(const void*, sf_count_t, void*) { return 0; }
sf_count_t posV(void* u) { return static_cast<Memoria*>(u)->pos; }

Decodificado falha(std::string m) { return {nullptr, std::move(m)}; }

struct FechaSnd {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct FechaSoxr {
  void operator()(soxr* r) const { soxr_delete(r); }
};

std::string inteiro(double v) { return std::to_string(static_cast<long long>(v)); }

std::string msgLongo(int canais) {
  // Minutos com uma casa e vírgula: 30, 7,5.
  const long long decimos = std::llround(MAX_SEGUNDOS_CANAL / 60 / canais * 10);
  std::string minutos = std::to_string(decimos / 10);
  if (decimos % 10) {
    minutos += ',';
    minutos += std::to_string(decimos % 10);
  }
  return "O áudio é longo demais: com " + std::to_string(canais) + (canais == 1 ? " canal" : " canais") +
         " o máximo é de " + minutos + " minutos.";
}

constexpr sf_count_t BLOCO = 8192;

}  // namespace

std::string detalheDoDecodificador(const void* dados, size_t tamanho) {
  if (!dados || tamanho == 0) return "0 bytes";
  Memoria mem{static_cast<const uint8_t*>(dados), sf_count_t(tamanho)};
  SF_VIRTUAL_IO io{tamanhoV, buscarV, lerV, escreverV, posV};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FechaSnd> sf(sf_open_virtual(&io, SFM_READ, &info, &mem));
  return sf ? "" : sf_strerror(nullptr);
}

Decodificado decodificar(const void* dados, size_t tamanho, double taxa) {
  if (!dados || tamanho == 0) return falha("O arquivo de áudio está vazio.");
  if (!(taxa >= TAXA_MIN_AUDIO && taxa <= TAXA_MAX_AUDIO)) return falha("A taxa de destino do áudio é inválida.");
  Memoria mem{static_cast<const uint8_t*>(dados), sf_count_t(tamanho)};
  SF_VIRTUAL_IO io{tamanhoV, buscarV, lerV, escreverV, posV};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FechaSnd> sf(sf_open_virtual(&io, SFM_READ, &info, &mem));
  // O texto da libsndfile é inglês e técnico; o usuário só precisa saber que não deu.
  if (!sf) return falha("O formato do áudio não foi reconhecido ou o arquivo está corrompido.");
  const int ch = info.channels;
  const double taxaOrigem = info.samplerate;
  if (ch < 1 || ch > MAX_CANAIS_AUDIO)
    return falha("O áudio tem " + std::to_string(ch) + " canais; o máximo aceito é " +
                 std::to_string(MAX_CANAIS_AUDIO) + ".");
  if (!(taxaOrigem >= TAXA_MIN_AUDIO && taxaOrigem <= TAXA_MAX_AUDIO))
    return falha("A taxa do áudio (" + inteiro(taxaOrigem) + " Hz) está fora do aceito, de " +
                 inteiro(TAXA_MIN_AUDIO) + " a " + inteiro(TAXA_MAX_AUDIO) + " Hz.");
  // O total de frames é exato no WAV, AIFF e FLAC e uma estimativa no MP3: recusa já
  // pelo cabeçalho, e de novo durante a leitura.
  const double maxOrigem = std::floor(MAX_SEGUNDOS_CANAL / ch * taxaOrigem);
  if (double(info.frames) > maxOrigem) return falha(msgLongo(ch));
  const double razao = taxa / taxaOrigem;
  const bool reamostrar = std::abs(taxaOrigem - taxa) > 1e-9;

  std::unique_ptr<soxr, FechaSoxr> rs;
  if (reamostrar) {
    soxr_io_spec_t ios = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = nullptr;
    rs.reset(soxr_create(taxaOrigem, taxa, unsigned(ch), &e, &ios, &q, nullptr));
    if (e || !rs) return falha("Não foi possível reamostrar o áudio.");
  }

  std::vector<std::vector<float>> canais(static_cast<size_t>(ch));
  if (info.frames > 0)
    for (auto& c : canais) c.reserve(size_t(double(info.frames) * razao * 1.02) + 64);
  const size_t capSaida = size_t(double(BLOCO) * razao) + 64;
  std::vector<float> bloco(size_t(ch) * size_t(BLOCO));
  std::vector<float> saida(reamostrar ? capSaida * size_t(ch) : 0);
  // Valores finitos mas enormes (float até 3e38) viram infinito no filtro do reamostrador:
  // o que sai também é conferido.
  auto guardar = [&](const float* v, size_t n) {
    for (int c = 0; c < ch; ++c) {
      auto& dst = canais[size_t(c)];
      for (size_t i = 0; i < n; ++i) {
        const float x = v[i * size_t(ch) + size_t(c)];
        dst.push_back(std::isfinite(x) ? x : 0.0f);
      }
    }
  };
  // Passa `n` frames (nulo: fim) pelo reamostrador até ele não ter mais o que dar.
  auto reamostrarBloco = [&](const float* in, size_t n) -> bool {
    for (;;) {
      size_t feitos = 0, gerados = 0;
      if (soxr_process(rs.get(), in, n, &feitos, saida.data(), capSaida, &gerados)) return false;
      guardar(saida.data(), gerados);
      if (in) {
        in += feitos * size_t(ch);
        n -= feitos;
        if (n == 0 && gerados < capSaida) return true;
      } else if (gerados == 0) {
        return true;
      }
    }
  };

  // Lê até o fim: a contagem de frames do MP3 é só uma estimativa.
  double lidos = 0;
  for (;;) {
    const sf_count_t n = sf_readf_float(sf.get(), bloco.data(), BLOCO);
    if (n <= 0) break;
    lidos += double(n);
    if (lidos > maxOrigem) return falha(msgLongo(ch));
    for (size_t i = 0; i < size_t(n) * size_t(ch); ++i)
      if (!std::isfinite(bloco[i])) bloco[i] = 0.0f;
    if (!reamostrar)
      guardar(bloco.data(), size_t(n));
    else if (!reamostrarBloco(bloco.data(), size_t(n)))
      return falha("Não foi possível reamostrar o áudio.");
  }
  if (lidos == 0) return falha("O arquivo de áudio não tem amostras.");
  if (reamostrar) {
    if (!reamostrarBloco(nullptr, 0)) return falha("Não foi possível reamostrar o áudio.");
    // O mesmo comprimento da conversão de uma vez: a duração exata na taxa nova.
    const size_t alvo = size_t(std::llround(lidos * razao));
    for (auto& c : canais)
      if (c.size() > alvo) c.resize(alvo);
    if (canais[0].empty()) return falha("O arquivo de áudio é curto demais.");
  }
  // O MP3 só estima a duração: uma reserva que sobrou muito é devolvida.
  for (auto& c : canais)
    if (c.capacity() > c.size() + c.size() / 8) c.shrink_to_fit();
  auto b = std::make_shared<BufferAudio>();
  b->taxa = taxa;
  b->canais = std::move(canais);
  return {b, ""};
}

}  // namespace velmo::grafo
