#include "controle/mensagens.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace velmo::controladora {

std::optional<Mensagem> ler(const uint8_t* d, size_t tam) {
  if (!d || tam < 3) return std::nullopt;
  const int st = d[0] & 0xF0;
  const int n = d[1] & 0x7F, v = d[2] & 0x7F;
  if (st == 0x90 && v > 0) return Mensagem{TipoMensagemMidi::Liga, n, v / 127.0};
  if (st == 0x80 || st == 0x90) return Mensagem{TipoMensagemMidi::Solta, n, 0};
  if (st == 0xB0) return Mensagem{TipoMensagemMidi::Cc, n, v / 127.0};
  return std::nullopt;
}

const char* vozDaNota(int n) {
  switch (n) {
    case 35: case 36: return "kick";
    case 38: case 39: case 40: return "clap";
    case 42: case 44: return "hat";
    case 46: case 49: case 51: case 57: return "aberto";
    default: return "perc";
  }
}

std::string chaveMensagem(const Mensagem& m) {
  return (m.tipo == TipoMensagemMidi::Cc ? "cc:" : "n:") + std::to_string(m.n);
}

std::string nomeNota(int n) {
  static const char* const nomes[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int oitava = int(std::floor(n / 12.0)) - 1;
  return std::string(nomes[((n % 12) + 12) % 12]) + std::to_string(oitava);
}

double valorNaFaixa(const AlvoMapa& a, double v) {
  double x = a.min + v * (a.max - a.min);
  if (a.passo != 0) x = std::round(x / a.passo) * a.passo;
  return x;
}

std::string textoMapa(const MapaMidi& m) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, a] : m) {
    nlohmann::json o = {{"tipo", nomeDe(a.tipo)}, {"chave", a.chave}, {"nome", a.nome}};
    if (a.tipo == TipoAlvoMidi::Faixa) {
      o["min"] = a.min;
      o["max"] = a.max;
      o["passo"] = a.passo;
    }
    j[k] = std::move(o);
  }
  return j.dump();
}

MapaMidi lerMapa(const std::string& texto) {
  MapaMidi m;
  const auto j = nlohmann::json::parse(texto, nullptr, false);
  if (!j.is_object()) return m;
  for (const auto& [k, o] : j.items()) {
    if (!o.is_object() || !o.contains("tipo") || !o["tipo"].is_string() || !o.contains("chave") ||
        !o["chave"].is_string())
      continue;
    auto tipo = deNome<TipoAlvoMidi>(o["tipo"].get<std::string>());
    if (!tipo) continue;
    AlvoMapa a;
    a.tipo = *tipo;
    a.chave = o["chave"].get<std::string>();
    if (o.contains("nome") && o["nome"].is_string()) a.nome = o["nome"].get<std::string>();
    auto num = [&](const char* c, double& dest) {
      if (o.contains(c) && o[c].is_number()) dest = o[c].get<double>();
    };
    num("min", a.min);
    num("max", a.max);
    num("passo", a.passo);
    if (!std::isfinite(a.min) || !std::isfinite(a.max) || !std::isfinite(a.passo)) continue;
    m[k] = std::move(a);
  }
  return m;
}

}  // namespace velmo::controladora
