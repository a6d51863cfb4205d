#include "compat/midi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "projeto/sons.h"

namespace velmo {
namespace {

// Um clipe importado não passa deste compasso: um tick absurdo num arquivo
// estragado não pode virar uma música de milhões de compassos.
constexpr int64_t LIMITE_COMPASSOS = 10000;

class Leitor {
 public:
  Leitor(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  size_t pos = 0;

  uint8_t u8() {
    precisa(1);
    return d_[pos++];
  }
  uint8_t espiar() {
    precisa(1);
    return d_[pos];
  }
  uint32_t be(int bytes) {
    precisa(size_t(bytes));
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d_[pos++];
    return v;
  }
  // Quantidade de comprimento variável: grupos de 7 bits, o mais alto primeiro.
  // Um valor maior que os 28 bits do formato fica no máximo do formato.
  uint64_t vlq() {
    uint64_t v = 0;
    uint8_t b;
    do {
      b = u8();
      v = std::min<uint64_t>((v << 7) | (b & 0x7F), 0x0FFFFFFF);
    } while (b & 0x80);
    return v;
  }
  void pular(uint64_t k) {
    precisa(k);
    pos += size_t(k);
  }
  std::string texto(uint64_t k) {
    precisa(k);
    std::string s(reinterpret_cast<const char*>(d_ + pos), size_t(k));
    pos += size_t(k);
    return s;
  }
  bool restam() const { return pos < n_; }
  size_t tamanho() const { return n_; }

 private:
  void precisa(uint64_t k) {
    if (pos > n_ || k > n_ - pos)
      throw ErroMidi("O arquivo MIDI está truncado: acabou no byte " + std::to_string(n_) + ".");
  }
  const uint8_t* d_;
  size_t n_;
};

// Texto em UTF-8 válido: sequências ruins viram U+FFFD (como o decodificador
// do navegador), para que o nome possa ir para o JSON do projeto.
std::string utf8Valido(const std::string& s) {
  std::string r;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = uint8_t(s[i]);
    int k = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
    bool ok = k >= 0 && i + size_t(k) < n;
    if (ok && k > 0) {
      for (int j = 1; ok && j <= k; ++j) ok = (uint8_t(s[i + j]) & 0xC0) == 0x80;
      if (ok) {
        const auto c1 = uint8_t(s[i + 1]);
        if (c == 0xE0 && c1 < 0xA0) ok = false;
        if (c == 0xED && c1 > 0x9F) ok = false;
        if (c == 0xF0 && c1 < 0x90) ok = false;
        if (c == 0xF4 && c1 > 0x8F) ok = false;
      }
    }
    if (ok) {
      r.append(s, i, size_t(k) + 1);
      i += size_t(k) + 1;
    } else {
      r += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return r;
}

int64_t passoDe(double tick, int ppq) { return int64_t(std::floor(tick / (ppq / 4.0) + 0.5)); }

std::string textoNumero(double v) {
  char b[32];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// Os primeiros n caracteres (pontos de código) de um texto UTF-8.
std::string primeiros(const std::string& s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    ++i;
    while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
    ++k;
  }
  return s.substr(0, i);
}

}  // namespace

LeituraMidi lerMidi(const uint8_t* dados, size_t n) {
  if (n < 4 || std::string_view(reinterpret_cast<const char*>(dados), 4) != "MThd") throw ErroMidi(MSG_NAO_E_MIDI);
  Leitor l(dados, n);
  LeituraMidi r;
  l.pos = 4;
  const uint64_t tamCabecalho = l.be(4);
  l.pos = 10;
  const uint32_t numTrilhas = l.be(2);
  r.ppq = int(l.be(2));
  // Sem tiques por semínima não há como pôr nada na grade.
  if (r.ppq == 0) throw ErroMidi("Esse MIDI não diz quantos tiques tem uma semínima.");
  uint64_t inicio = 8 + tamCabecalho;

  for (uint32_t t = 0; t < numTrilhas && inicio < n; ++t) {
    l.pos = size_t(inicio);
    if (l.texto(4) != "MTrk") break;
    const uint64_t fim = inicio + 8 + l.be(4);
    TrilhaMidi tr;
    bool temNome = false;
    int64_t tick = 0;
    int status = 0;
    struct Aberta {
      int64_t tick;
      int vel;
    };
    std::map<int, Aberta> abertas;  // canal × 128 + tecla
    while (l.pos < fim) {
      tick += int64_t(l.vlq());
      const uint8_t b = l.espiar();
      if (b == 0xFF) {
        l.u8();
        const uint8_t tipo = l.u8();
        const uint64_t tam = l.vlq();
        if (tipo == 0x51 && !r.bpm && tam >= 3) {
          const size_t p0 = l.pos;
          const uint32_t us = l.be(3);
          l.pos = p0;
          if (us > 0) r.bpm = std::round(60000000.0 / us * 100.0) / 100.0;
        } else if (tipo == 0x03) {
          const size_t p0 = l.pos;
          tr.nome = utf8Valido(l.texto(tam));
          temNome = true;
          l.pos = p0;
        }
        l.pular(tam);
        continue;
      }
      if (b == 0xF0 || b == 0xF7) {
        l.u8();
        l.pular(l.vlq());
        continue;
      }
      if (b & 0x80) {
        status = b;
        l.u8();
      }
      const int tipo = status & 0xF0, canal = status & 0x0F;
      if (tipo == 0xC0 || tipo == 0xD0) {
        l.u8();
        continue;
      }
      const int d1 = l.u8() & 0x7F, d2 = l.u8() & 0x7F;
      const int chave = canal * 128 + d1;
      if (tipo == 0x90 && d2 > 0) {
        abertas[chave] = {tick, d2};
      } else if (tipo == 0x80 || tipo == 0x90) {
        auto it = abertas.find(chave);
        if (it != abertas.end()) {
          tr.notas.push_back({it->second.tick, d1, it->second.vel, canal, tick - it->second.tick});
          abertas.erase(it);
        }
      }
    }
    inicio = fim;
    if (tr.notas.empty()) continue;
    if (!temNome) tr.nome = "MIDI " + std::to_string(r.trilhas.size() + 1);
    tr.bateria = std::all_of(tr.notas.begin(), tr.notas.end(), [](const NotaMidi& x) { return x.canal == 9; });
    r.trilhas.push_back(std::move(tr));
  }
  return r;
}

const char* vozDaTecla(int tecla) {
  switch (tecla) {
    case 35: case 36: return "kick";
    case 38: case 39: case 40: return "clap";
    case 42: case 44: return "hat";
    case 46: return "aberto";
    default: return "perc";
  }
}

std::vector<Clipe> trilhaParaClipe(const TrilhaMidi& tr, int ppq, const GeradorId& novoId) {
  std::vector<Clipe> clipes;
  if (tr.notas.empty() || ppq <= 0) return clipes;
  int64_t primeiro = INT64_MAX, ultimo = INT64_MIN;
  for (auto& n : tr.notas) {
    primeiro = std::min(primeiro, passoDe(double(n.tick), ppq));
    ultimo = std::max(ultimo, passoDe(double(n.tick + n.dur), ppq));
  }
  const int64_t ini = primeiro / 16 / 4 * 4;
  const int64_t comp = std::max<int64_t>(1, (ultimo - ini * 16 + 15) / 16);
  if (ini + comp > LIMITE_COMPASSOS)
    throw ErroMidi("Esse MIDI vai além do compasso " + std::to_string(LIMITE_COMPASSOS) + ".");

  if (tr.bateria) {
    std::map<int64_t, Padrao> barras;
    for (auto& n : tr.notas) {
      const int64_t c = passoDe(double(n.tick), ppq) - ini * 16;
      auto [it, novo] = barras.try_emplace(c / 16);
      if (novo)
        for (auto& v : VOZES) it->second.vozes.emplace_back(v.id, std::vector<int>(PASSOS, 0));
      it->second.vozOuNova(vozDaTecla(n.nota))[size_t(c % 16)] = n.vel >= 80 ? 1 : 2;
    }
    // Barras vazias nunca estão no mapa: toda barra criada tem uma nota.
    int64_t anterior = -2;
    for (auto& [k, padrao] : barras) {
      if (k >= comp) break;
      if (!clipes.empty() && k == anterior + 1 && *clipes.back().padrao == padrao) {
        ++clipes.back().comp;
      } else {
        Clipe c;
        c.id = novoId("c");
        c.ini = int(ini + k);
        c.comp = 1;
        c.padrao = padrao;
        clipes.push_back(std::move(c));
      }
      anterior = k;
    }
    return clipes;
  }

  Clipe c;
  c.id = novoId("c");
  c.ini = int(ini);
  c.comp = int(comp);
  c.len = int(comp);
  c.notas = std::vector<Nota>{};
  for (auto& n : tr.notas) {
    Nota x;
    x.p = n.nota;
    x.t = double(passoDe(double(n.tick), ppq) - ini * 16);
    x.d = double(std::max<int64_t>(1, passoDe(double(n.dur), ppq)));
    x.v = std::round(n.vel / 127.0 * 100.0) / 100.0;
    c.notas->push_back(std::move(x));
  }
  clipes.push_back(std::move(c));
  return clipes;
}

ResultadoImportacao importarMidi(Projeto& p, Historia& historia, const Bytes& arquivo) {
  ResultadoImportacao res;
  LeituraMidi m;
  std::vector<std::vector<Clipe>> clipes;
  try {
    m = lerMidi(arquivo);
    for (auto& tr : m.trilhas) clipes.push_back(trilhaParaClipe(tr, m.ppq));
  } catch (const std::exception& e) {
    res.mensagem = *e.what() ? e.what() : MSG_MIDI_ILEGIVEL;
    return res;
  }
  if (m.trilhas.empty()) {
    res.mensagem = MSG_MIDI_SEM_NOTAS;
    return res;
  }

  historia.marcar(p);
  for (size_t i = 0; i < m.trilhas.size(); ++i) {
    const TrilhaMidi& tr = m.trilhas[i];
    Faixa f = faixaNova(tr.bateria ? "bateria" : "synth", int(p.faixas.size()));
    f.nome = primeiros(tr.nome, 22);
    if (!tr.bateria) {
      double somaTecla = 0, somaDur = 0;
      std::map<int64_t, int> porInicio;
      int acorde = 0;
      for (auto& n : tr.notas) {
        somaTecla += n.nota;
        somaDur += double(n.dur);
        acorde = std::max(acorde, ++porInicio[n.tick]);
      }
      const double media = somaTecla / double(tr.notas.size());
      const bool longa = somaDur / double(tr.notas.size()) > 2.0 * m.ppq;
      const char* preset = media < 48 ? "baixo" : acorde >= 3 ? (longa ? "pad" : "stab") : "lead";
      f.som = somDoPreset(preset);
      if (std::string(preset) == "lead") f.duck = 0;
    }
    for (Clipe& c : clipes[i]) {
      if (c.ini + c.comp > p.compassos) p.compassos = (c.ini + c.comp + 7) / 8 * 8;
      f.clipes.push_back(std::move(c));
    }
    res.faixaSelecionada = f.id;
    res.clipeSelecionado = f.clipes.empty() ? "" : f.clipes.front().id;
    p.faixas.push_back(std::move(f));
  }
  const size_t n = m.trilhas.size();
  std::string tempo = m.bpm ? " (o MIDI estava em " + textoNumero(*m.bpm) + " BPM)" : "";
  res.mensagem = n == 1 ? "1 trilha MIDI importada" + tempo + "."
                        : std::to_string(n) + " trilhas MIDI importadas" + tempo + ".";
  res.ok = true;
  return res;
}

}  // namespace velmo
