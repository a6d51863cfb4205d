#pragma once
// Ajudas dos testes de compat: render e WAV falsos (rápidos e exatos), leitor
// de ZIP, gunzip e ferramentas externas.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compat/renderizacao.h"
#include "compat/zip.h"

namespace velmo::teste {

inline uint16_t u16(const Bytes& b, size_t o) { return uint16_t(b.at(o) | (b.at(o + 1) << 8)); }
inline uint32_t u32(const Bytes& b, size_t o) { return uint32_t(u16(b, o)) | (uint32_t(u16(b, o + 2)) << 16); }

// Nível que a faixa k põe no render falso: cada faixa audível soma o seu.
inline float nivelFalso(size_t k, int canal) { return float(0.01 * double(k + 1) * (canal + 1)); }

// Render falso: música + 2 s de cauda a 44 100 Hz; cada faixa audível (sem
// mudo, e em solo quando alguma está) soma um nível constante.
inline grafo::BufferPtr renderFalso(const Projeto& p, const Amostras&) {
  const size_t n = size_t(std::ceil((duracaoMusica(p) + 2.0) * 44100.0));
  auto b = std::make_shared<grafo::BufferAudio>(2, n, 44100.0);
  bool algumSolo = false;
  for (auto& f : p.faixas) algumSolo |= f.solo;
  for (size_t k = 0; k < p.faixas.size(); ++k) {
    const Faixa& f = p.faixas[k];
    if (f.mudo || (algumSolo && !f.solo)) continue;
    for (int c = 0; c < 2; ++c)
      for (auto& x : b->canais[size_t(c)]) x += nivelFalso(k, c);
  }
  return b;
}

// WAV de 16 bits sem dither (o do motor tem dither; aqui queremos bytes exatos).
inline Bytes wavFalso(const grafo::BufferAudio& b, std::optional<double> corte) {
  size_t n = b.frames();
  if (corte) n = std::min(n, size_t(std::llround(*corte * b.taxa)));
  const uint32_t c = uint32_t(b.numCanais()), r = uint32_t(b.taxa), D = uint32_t(n * c * 2);
  Bytes w;
  auto p32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i))); };
  auto p16 = [&](uint16_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
  auto txt = [&](const char* s) { w.insert(w.end(), s, s + 4); };
  txt("RIFF"); p32(36 + D); txt("WAVE"); txt("fmt "); p32(16); p16(1); p16(uint16_t(c)); p32(r);
  p32(r * c * 2); p16(uint16_t(c * 2)); p16(16); txt("data"); p32(D);
  w.reserve(44 + D);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < c; ++k) {
      const float x = std::clamp(b.canais[k][i], -1.0f, 1.0f);
      p16(uint16_t(int16_t(x < 0 ? x * 32768 : x * 32767)));
    }
  return w;
}

inline Renderizador renderizadorFalso() { return {renderFalso, wavFalso}; }

struct EntradaLida {
  std::string nome;
  Bytes dados;
  uint16_t flags;
};

// Lê um ZIP guardado (método 0) pelo diretório central, conferindo cabeçalhos e CRC.
inline std::vector<EntradaLida> lerZip(const Bytes& z) {
  std::vector<EntradaLida> r;
  if (z.size() < 22) throw std::runtime_error("zip curto");
  const size_t fim = z.size() - 22;
  if (u32(z, fim) != 0x06054B50) throw std::runtime_error("sem registro final");
  const size_t n = u16(z, fim + 10);
  size_t o = u32(z, fim + 16);
  for (size_t i = 0; i < n; ++i) {
    if (u32(z, o) != 0x02014B50) throw std::runtime_error("registro central ruim");
    const size_t tamNome = u16(z, o + 28), local = u32(z, o + 42), tam = u32(z, o + 20);
    EntradaLida e;
    e.nome.assign(reinterpret_cast<const char*>(&z.at(o + 46)), tamNome);
    e.flags = u16(z, o + 8);
    if (u32(z, local) != 0x04034B50) throw std::runtime_error("cabeçalho local ruim");
    const size_t ini = local + 30 + u16(z, local + 26);
    e.dados.assign(z.begin() + long(ini), z.begin() + long(ini + tam));
    if (crc32(e.dados.data(), e.dados.size()) != u32(z, o + 16)) throw std::runtime_error("CRC errado");
    r.push_back(std::move(e));
    o += 46 + tamNome;
  }
  return r;
}

inline std::string gunzip(const Bytes& g) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string saida;
  std::array<char, 65536> buf;
  z.next_in = const_cast<Bytef*>(g.data());
  z.avail_in = uInt(g.size());
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = uInt(buf.size());
    r = inflate(&z, Z_NO_FLUSH);
    saida.append(buf.data(), buf.size() - z.avail_out);
  } while (r == Z_OK);
  inflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("gzip ruim");
  return saida;
}

inline bool temFerramenta(const std::string& nome) {
  return std::system(("command -v " + nome + " >/dev/null 2>&1").c_str()) == 0;
}

// Um python3 que tenha o módulo pedido ("" para qualquer).
inline std::string python(const std::string& modulo = "") {
  for (const char* p : {"/usr/bin/python3", "python3"}) {
    std::string teste = std::string(p) + " -c 'import " + (modulo.empty() ? "sys" : modulo) + "' >/dev/null 2>&1";
    if (std::system(teste.c_str()) == 0) return p;
  }
  return "";
}

struct Saida {
  int status;
  std::string texto;
};
inline Saida rodar(const std::string& cmd) {
  Saida s{-1, ""};
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.texto.append(buf, n);
  int st = pclose(f);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

// Pasta temporária própria do teste, apagada ao fim.
struct PastaTemp {
  std::filesystem::path p;
  PastaTemp() {
    char modelo[] = "/tmp/velmo-compat-XXXXXX";
    p = mkdtemp(modelo);
  }
  ~PastaTemp() { std::filesystem::remove_all(p); }
  std::string gravar(const std::string& nome, const Bytes& b) const {
    auto c = p / nome;
    std::ofstream(c, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    return c.string();
  }
};

}  // namespace velmo::teste
