#include "motor/automacao.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "projeto/efeitos_tabela.h"

namespace velmo {

const std::string& rotuloParam(const std::string& nome) {
  static const std::map<std::string, std::string> R = {
      {"corte", "corte grave"}, {"grave", "grave"},       {"medioHz", "médio em"}, {"medio", "médio"},
      {"agudo", "agudo"},       {"limiar", "limiar"},     {"razao", "razão"},      {"ataque", "ataque"},
      {"soltura", "soltura"},   {"ganho", "ganho"},       {"freq", "frequência"},  {"reso", "ressonância"},
      {"lfo", "movimento"},     {"drive", "drive"},       {"mix", "mistura"},      {"saida", "saída"},
      {"volta", "repetições"},  {"cor", "cor"},           {"brilho", "brilho"},    {"largura", "largura"},
      {"pan", "pan"},           {"teto", "teto"}};
  auto it = R.find(nome);
  return it == R.end() ? nome : it->second;
}

namespace {

std::vector<Alvo> alvosMixer() {
  return {{"vol", "Volume", 0, 1, false, "%"},
          {"pan", "Pan", -1, 1, false, "pan"},
          {"rev", "Envio de reverb", 0, 1, false, "%"},
          {"eco", "Envio de eco", 0, 1, false, "%"}};
}

std::vector<Alvo> alvosSom(const Faixa& f) {
  if (f.tipo == "synth")
    return {{"som:corte", "Synth: filtro", 60, 8000, true, "Hz"},
            {"som:reso", "Synth: ressonância", 0.5, 18, false, ""},
            {"som:env", "Synth: envelope do filtro", 0, 6000, false, ""},
            {"som:pos", "Synth: posição da wavetable", 0, 1, false, ""}};
  if (f.tipo == "sampler")
    return {{"som:corte", "Sampler: filtro", 60, 18000, true, "Hz"},
            {"som:reso", "Sampler: ressonância", 0.5, 18, false, ""}};
  return {};
}

std::optional<Alvo> alvoEfeito(const Efeito& e, const ParamEfeito& pe) {
  if (pe.escolha) return std::nullopt;
  if (e.tipo == "reverb" && pe.nome == "tamanho") return std::nullopt;
  const TipoEfeito* t = tipoEfeito(e.tipo);
  if (!t) return std::nullopt;
  return Alvo{"fx:" + e.id + ":" + pe.nome, t->nome + ": " + rotuloParam(pe.nome), pe.min, pe.max,
              pe.unidade == "Hz", pe.unidade};
}

// JS Math.round: metade para cima.
double arred(double v) { return std::floor(v + 0.5); }

std::string fixo(double v, int casas) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", casas, v);
  std::string s = b;
  // Sem "-0.0": zero não tem sinal na tela.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace

std::vector<Alvo> alvos(const Faixa& f) {
  std::vector<Alvo> r = alvosMixer();
  for (auto& a : alvosSom(f)) r.push_back(a);
  if (f.efeitos)
    for (const Efeito& e : *f.efeitos)
      if (const TipoEfeito* t = tipoEfeito(e.tipo))
        for (const ParamEfeito& pe : t->p)
          if (auto a = alvoEfeito(e, pe)) r.push_back(*a);
  return r;
}

std::optional<Alvo> alvo(const Faixa& f, const std::string& chave) {
  if (chave.rfind("fx:", 0) == 0) {
    size_t dois = chave.find(':', 3);
    if (dois == std::string::npos || !f.efeitos) return std::nullopt;
    std::string id = chave.substr(3, dois - 3), nome = chave.substr(dois + 1);
    for (const Efeito& e : *f.efeitos) {
      if (e.id != id) continue;
      if (const ParamEfeito* pe = paramEfeito(e.tipo, nome)) return alvoEfeito(e, *pe);
      return std::nullopt;
    }
    return std::nullopt;
  }
  for (auto& a : alvosMixer())
    if (a.chave == chave) return a;
  for (auto& a : alvosSom(f))
    if (a.chave == chave) return a;
  return std::nullopt;
}

double real(const Alvo& a, double x) {
  if (a.log) return a.min * std::pow(a.max / a.min, x);
  return a.min + x * (a.max - a.min);
}

double norm(const Alvo& a, double v) {
  double x = a.log ? std::log(v / a.min) / std::log(a.max / a.min) : (v - a.min) / (a.max - a.min);
  if (std::isnan(x)) return 0;
  return std::clamp(x, 0.0, 1.0);
}

std::string texto(const Alvo& a, double v) {
  if (a.un == "%") return fixo(arred(v * 100), 0) + "%";
  if (a.un == "pan") {
    if (std::fabs(v) < 0.01) return "centro";
    return std::string(v < 0 ? "esquerda " : "direita ") + fixo(arred(std::fabs(v) * 100), 0);
  }
  if (a.un == "Hz") {
    if (v >= 1000) return fixo(v / 1000, 1) + " kHz";
    return fixo(arred(v), 0) + " Hz";
  }
  if (a.un.empty()) {
    std::string s = fixo(arred(v * 100) / 100, 2);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  return fixo(v, 1) + " " + a.un;
}

std::optional<double> emCasa(const std::vector<Ponto>& pts, double n) {
  if (pts.empty()) return std::nullopt;
  if (n <= pts.front()[0]) return pts.front()[1];
  for (size_t i = 1; i < pts.size(); ++i) {
    if (n <= pts[i][0]) {
      const Ponto &a = pts[i - 1], &b = pts[i];
      if (b[0] == a[0]) return b[1];
      return a[1] + (b[1] - a[1]) * (n - a[0]) / (b[0] - a[0]);
    }
  }
  return pts.back()[1];
}

std::optional<ValoresAuto> valoresEm(const Faixa& f, int n) {
  if (!f.autos) return std::nullopt;
  ValoresAuto r;
  bool achou = false;
  for (const auto& [chave, pts] : *f.autos) {
    if (pts.empty()) continue;
    auto a = alvo(f, chave);
    if (!a) continue;
    double v = real(*a, *emCasa(pts, n));
    achou = true;
    if (chave.rfind("fx:", 0) == 0) {
      size_t dois = chave.find(':', 3);
      r.fx[chave.substr(3, dois - 3)][chave.substr(dois + 1)] = v;
    } else if (chave.rfind("som:", 0) == 0) {
      r.som[chave.substr(4)] = v;
    }
  }
  if (!achou) return std::nullopt;
  return r;
}

Som somComAuto(const Som& som, const std::map<std::string, double>& valores) {
  Som s = som;
  for (const auto& [k, v] : valores) {
    if (k == "corte") s.corte = v;
    else if (k == "reso") s.reso = v;
    else if (k == "env") s.env = v;
    else if (k == "pos") s.pos = v;
  }
  return s;
}

}  // namespace velmo
