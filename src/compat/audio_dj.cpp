#include "compat/audio_dj.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velmo {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Um arquivo na memória para o libsndfile escrever.
struct Memoria {
  Bytes dados;
  sf_count_t pos = 0;
};

sf_count_t tamanho(void* u) { return sf_count_t(static_cast<Memoria*>(u)->dados.size()); }
sf_count_t procurar(sf_count_t desl, int de, void* u) {
  auto* m = static_cast<Memoria*>(u);
  sf_count_t base = de == SEEK_CUR ? m->pos : de == SEEK_END ? sf_count_t(m->dados.size()) : 0;
  m->pos = std::max<sf_count_t>(0, base + desl);
  return m->pos;
}
sf_count_t ler(void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const sf_count_t resta = std::max<sf_count_t>(0, sf_count_t(m->dados.size()) - m->pos);
  n = std::min(n, resta);
  if (n > 0) std::memcpy(ptr, m->dados.data() + m->pos, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t escrever(const void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Memoria*>(u);
  if (size_t(m->pos + n) > m->dados.size()) m->dados.resize(size_t(m->pos + n));
  std::memcpy(m->dados.data() + m->pos, ptr, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t onde(void* u) { return static_cast<Memoria*>(u)->pos; }

Bytes codificarSndfile(int formato, const Pcm16& pcm, bool mp3) {
  Memoria mem;
  SF_VIRTUAL_IO io{tamanho, procurar, ler, escrever, onde};
  SF_INFO info{};
  info.samplerate = pcm.taxa;
  info.channels = pcm.canais;
  info.format = formato;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
  if (!sf) throw std::runtime_error(std::string("o codificador recusou o formato (") + sf_strerror(nullptr) + ")");
  if (mp3) {
    // Taxa constante no nível 0 de compressão: 320 kbps.
    int modo = SF_BITRATE_MODE_CONSTANT;
    double nivel = 0.0;
    sf_command(sf, SFC_SET_BITRATE_MODE, &modo, sizeof modo);
    sf_command(sf, SFC_SET_COMPRESSION_LEVEL, &nivel, sizeof nivel);
  }
  const sf_count_t quadros = sf_count_t(pcm.amostras.size() / size_t(pcm.canais));
  const sf_count_t escritos = sf_writef_short(sf, pcm.amostras.data(), quadros);
  const std::string erro = escritos == quadros ? "" : sf_strerror(sf);
  if (sf_close(sf) != 0 || !erro.empty())
    throw std::runtime_error("o codificador parou no meio (" + (erro.empty() ? std::string("fechar") : erro) + ")");
  return std::move(mem.dados);
}

std::string textoBpm(double bpm) {
  char b[32];
  if (bpm == std::floor(bpm)) std::snprintf(b, sizeof b, "%.0f", bpm);
  else std::snprintf(b, sizeof b, "%.2f", bpm);
  return b;
}

TagLib::PropertyMap propriedades(const FaixaDj& f) {
  TagLib::PropertyMap m;
  m.replace("TITLE", TagLib::String(f.titulo, TagLib::String::UTF8));
  m.replace("ARTIST", TagLib::String(f.artista, TagLib::String::UTF8));
  m.replace("BPM", TagLib::String(textoBpm(f.bpm)));
  m.replace("INITIALKEY", TagLib::String(f.tom));
  m.replace("COMMENT", TagLib::String(f.camelot + " · " + textoBpm(f.bpm) + " BPM", TagLib::String::UTF8));
  return m;
}

Bytes etiquetar(FormatoAudio formato, Bytes arquivo, const FaixaDj& f) {
  TagLib::ByteVectorStream s(TagLib::ByteVector(reinterpret_cast<const char*>(arquivo.data()), unsigned(arquivo.size())));
  const TagLib::PropertyMap m = propriedades(f);
  bool ok = false;
  switch (formato) {
    case FormatoAudio::Wav: {
      TagLib::RIFF::WAV::File w(&s, false);
      if (!w.isValid()) break;
      // Só ID3: com uma lista INFO junto, leitores como o ffmpeg ignoram o ID3 (e o BPM e o tom).
      w.ID3v2Tag()->setProperties(m);
      ok = w.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
      break;
    }
    case FormatoAudio::Aiff: {
      TagLib::RIFF::AIFF::File a(&s, false);
      if (!a.isValid()) break;
      a.tag()->setProperties(m);
      ok = a.save();
      break;
    }
    case FormatoAudio::Flac: {
      TagLib::FLAC::File fl(&s, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!fl.isValid()) break;
      fl.xiphComment(true)->setProperties(m);
      ok = fl.save();
      break;
    }
    case FormatoAudio::Mp3: {
      TagLib::MPEG::File mp(&s, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!mp.isValid()) break;
      mp.ID3v2Tag(true)->setProperties(m);
      ok = mp.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
      break;
    }
  }
  if (!ok) throw std::runtime_error("não consegui pôr as etiquetas no " + extensao(formato));
  const TagLib::ByteVector* d = s.data();
  return Bytes(reinterpret_cast<const uint8_t*>(d->data()), reinterpret_cast<const uint8_t*>(d->data()) + d->size());
}

}  // namespace

std::string extensao(FormatoAudio f) { return textoDe(f); }

int kbpsDe(FormatoAudio f, long long bytes, double segundos) {
  switch (f) {
    case FormatoAudio::Wav:
    case FormatoAudio::Aiff: return 1411;
    case FormatoAudio::Mp3: return 320;
    case FormatoAudio::Flac: return segundos > 0 ? int(std::lround(bytes * 8.0 / segundos / 1000.0)) : 0;
  }
  return 0;
}

Pcm16 pcmDoWav(const Bytes& wav) {
  const uint8_t* b = wav.data();
  if (wav.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    throw std::runtime_error("o WAV gerado não é RIFF/WAVE");
  Pcm16 p;
  bool temFormato = false;
  size_t i = 12;
  while (i + 8 <= wav.size()) {
    const uint32_t n = le32(b + i + 4);
    const size_t ini = i + 8;
    if (std::memcmp(b + i, "fmt ", 4) == 0 && n >= 16 && ini + 16 <= wav.size()) {
      if (le16(b + ini) != 1 || le16(b + ini + 14) != 16) throw std::runtime_error("o WAV gerado não é PCM de 16 bits");
      p.canais = le16(b + ini + 2);
      p.taxa = int(le32(b + ini + 4));
      temFormato = true;
    } else if (std::memcmp(b + i, "data", 4) == 0 && temFormato) {
      const size_t fim = std::min(wav.size(), ini + size_t(n));
      p.amostras.resize((fim - ini) / 2);
      for (size_t k = 0; k < p.amostras.size(); ++k) p.amostras[k] = int16_t(le16(b + ini + 2 * k));
      return p;
    }
    i = ini + n + (n & 1);
  }
  throw std::runtime_error("o WAV gerado não tem áudio");
}

Bytes etiquetarWav(const Bytes& wav, const FaixaDj& f) { return etiquetar(FormatoAudio::Wav, wav, f); }

Bytes codificarFaixa(FormatoAudio formato, const Pcm16& pcm, const FaixaDj& f) {
  switch (formato) {
    case FormatoAudio::Wav:
      return etiquetar(formato, codificarSndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, pcm, false), f);
    case FormatoAudio::Aiff:
      return etiquetar(formato, codificarSndfile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, pcm, false), f);
    case FormatoAudio::Flac:
      return etiquetar(formato, codificarSndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, pcm, false), f);
    case FormatoAudio::Mp3:
      return etiquetar(formato, codificarSndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, pcm, true), f);
  }
  throw std::runtime_error("formato desconhecido");
}

}  // namespace velmo
