#include "projeto/enderecos.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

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
  if (f.tipo == TipoFaixa::Synth)
    return {{"som:corte", "Synth: filtro", 60, 8000, true, "Hz"},
            {"som:reso", "Synth: ressonância", 0.5, 18, false, ""},
            {"som:env", "Synth: envelope do filtro", 0, 6000, false, ""},
            {"som:pos", "Synth: posição da wavetable", 0, 1, false, ""}};
  if (f.tipo == TipoFaixa::Sampler)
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

// --- endereços ------------------------------------------------------------------

namespace {

std::vector<std::string> partes(const std::string& s) {
  std::vector<std::string> r;
  size_t a = 0;
  for (;;) {
    size_t b = s.find(':', a);
    r.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) return r;
    a = b + 1;
  }
}

// Um parâmetro do som: faixa, passo e valor quando falta, por tipo de faixa.
struct ParamSom {
  const char* nome;
  const char* rotulo;
  double min, max, passo, padrao;
  std::optional<double> Som::*campo;
};

const std::vector<ParamSom>& paramsSom(TipoFaixa tipo) {
  static const std::vector<ParamSom> bateria = {
      {"tom", "Afinação", -12, 12, 1, 0, &Som::tom},
      {"decai", "Decaimento", 0.4, 2, 0.05, 1, &Som::decai},
      {"swing", "Swing", 0, 60, 1, 0, &Som::swing}};
  static const std::vector<ParamSom> synth = {
      {"pos", "Posição", 0, 1, 0.01, 0.5, &Som::pos},
      {"vozes", "Vozes", 1, 5, 1, 1, &Som::vozes},
      {"det", "Desafinar", 0, 40, 1, 0, &Som::det},
      {"sub", "Sub", 0, 1, 0.05, 0, &Som::sub},
      {"corte", "Filtro", 60, 8000, 10, 2000, &Som::corte},
      {"reso", "Ressonância", 0.5, 18, 0.5, 1, &Som::reso},
      {"env", "Envelope", 0, 6000, 50, 0, &Som::env},
      {"decai", "Decai filtro", 0.02, 2, 0.01, 0.3, &Som::decai},
      {"ataque", "Ataque", 0.001, 1, 0.001, 0.005, &Som::ataque},
      {"solta", "Solta", 0.01, 2, 0.01, 0.2, &Som::solta},
      {"nivel", "Nível", 0, 0.8, 0.01, 0.5, &Som::nivel}};
  static const std::vector<ParamSom> sampler = {
      {"ini", "Início", 0, 0.99, 0.001, 0, &Som::ini},
      {"fim", "Fim", 0.01, 1, 0.001, 1, &Som::fim},
      {"transpor", "Transpor", -24, 24, 1, 0, &Som::transpor},
      {"ataque", "Ataque", 0.001, 1, 0.001, 0.005, &Som::ataque},
      {"solta", "Solta", 0.01, 2, 0.01, 0.2, &Som::solta},
      {"corte", "Filtro", 60, 18000, 10, 18000, &Som::corte},
      {"reso", "Ressonância", 0.5, 18, 0.5, 1, &Som::reso},
      {"nivel", "Nível", 0, 1.5, 0.01, 1, &Som::nivel}};
  static const std::vector<ParamSom> nada;
  if (tipo == TipoFaixa::Bateria) return bateria;
  if (tipo == TipoFaixa::Synth) return synth;
  if (tipo == TipoFaixa::Sampler) return sampler;
  return nada;
}

const ParamSom* paramSom(const Faixa& f, const std::string& nome) {
  for (const auto& ps : paramsSom(f.tipo))
    if (nome == ps.nome) return &ps;
  return nullptr;
}

struct CampoMixer {
  const char* nome;
  const char* rotulo;
  double min, max;
  double Faixa::*campo;
};
constexpr CampoMixer MIXER[] = {{"vol", "Volume", 0, 1, &Faixa::vol},
                                {"pan", "Pan", -1, 1, &Faixa::pan},
                                {"rev", "Reverb", 0, 1, &Faixa::rev},
                                {"eco", "Eco 3/16", 0, 1, &Faixa::eco},
                                {"duck", "Bombear", 0, 1, &Faixa::duck}};

const CampoMixer* campoMixer(const Faixa& f, const std::string& nome) {
  for (const auto& c : MIXER)
    if (nome == c.nome) return (nome == "duck" && f.tipo == TipoFaixa::Bateria) ? nullptr : &c;
  return nullptr;
}

const Faixa* achar(const Projeto& p, const std::string& id) {
  for (const auto& f : p.faixas)
    if (f.id == id) return &f;
  return nullptr;
}

const Efeito* acharEfeito(const Faixa& f, const std::string& id) {
  if (!f.efeitos) return nullptr;
  for (const auto& e : *f.efeitos)
    if (e.id == id) return &e;
  return nullptr;
}

std::string comSinal(double v) {
  const long n = long(arred(v));
  return n > 0 ? "+" + std::to_string(n) : std::to_string(n);
}

std::string decimais(double v, int casas) { return fixo(v, casas); }

}  // namespace

std::optional<Endereco> lerEndereco(const std::string& texto) {
  if (texto == "mestre") return Endereco{};
  auto ps = partes(texto);
  for (const auto& p : ps)
    if (p.empty()) return std::nullopt;
  if (ps[0] == "m" && ps.size() == 3) return Endereco{Endereco::Tipo::Mixer, ps[1], "", ps[2]};
  if (ps[0] == "som" && ps.size() == 3) return Endereco{Endereco::Tipo::Som, ps[1], "", ps[2]};
  if (ps[0] == "fx" && ps.size() == 4) return Endereco{Endereco::Tipo::Efeito, ps[1], ps[2], ps[3]};
  return std::nullopt;
}

std::string textoEndereco(const Endereco& e) {
  switch (e.tipo) {
    case Endereco::Tipo::Mestre: return "mestre";
    case Endereco::Tipo::Mixer: return enderecoMixer(e.faixa, e.param);
    case Endereco::Tipo::Som: return enderecoSom(e.faixa, e.param);
    case Endereco::Tipo::Efeito: return enderecoEfeito(e.faixa, e.efeito, e.param);
  }
  return {};
}

static std::optional<Controle> controleEm(const Faixa& f, const Endereco& e, const std::string& endereco) {
  switch (e.tipo) {
    case Endereco::Tipo::Mestre: return std::nullopt;
    case Endereco::Tipo::Mixer: {
      const CampoMixer* c = campoMixer(f, e.param);
      if (!c) return std::nullopt;
      Controle r{endereco, c->rotulo, c->min, c->max, 0.01, 0, std::nullopt};
      if (e.param != "duck") r.chaveAuto = e.param;
      r.padrao = e.param == "vol" ? 0.8 : 0;
      return r;
    }
    case Endereco::Tipo::Som: {
      const ParamSom* ps = paramSom(f, e.param);
      if (!ps) return std::nullopt;
      Controle r{endereco, ps->rotulo, ps->min, ps->max, ps->passo, ps->padrao, std::nullopt};
      if (alvo(f, "som:" + e.param)) r.chaveAuto = "som:" + e.param;
      return r;
    }
    case Endereco::Tipo::Efeito: {
      const Efeito* ef = acharEfeito(f, e.efeito);
      if (!ef) return std::nullopt;
      const ParamEfeito* pe = paramEfeito(ef->tipo, e.param);
      const TipoEfeito* t = tipoEfeito(ef->tipo);
      if (!pe || pe->escolha || !t) return std::nullopt;
      Controle r{endereco, t->nome + ": " + rotuloParam(pe->nome), pe->min, pe->max, pe->passo, pe->padrao,
                 std::nullopt};
      const std::string chave = "fx:" + e.efeito + ":" + e.param;
      if (alvo(f, chave)) r.chaveAuto = chave;
      return r;
    }
  }
  return std::nullopt;
}

std::optional<Controle> controle(const Projeto& p, const std::string& endereco) {
  auto e = lerEndereco(endereco);
  if (!e) return std::nullopt;
  if (e->tipo == Endereco::Tipo::Mestre) return Controle{"mestre", "Volume do master", 0, 1.2, 0.01, 0.85, std::nullopt};
  const Faixa* f = achar(p, e->faixa);
  if (!f) return std::nullopt;
  return controleEm(*f, *e, endereco);
}

std::vector<Controle> controlesDaFaixa(const Faixa& f) {
  std::vector<Controle> r;
  auto junta = [&](const std::string& end) {
    if (auto e = lerEndereco(end))
      if (auto c = controleEm(f, *e, end)) r.push_back(*c);
  };
  for (const auto& c : MIXER) junta(enderecoMixer(f.id, c.nome));
  for (const auto& ps : paramsSom(f.tipo)) junta(enderecoSom(f.id, ps.nome));
  if (f.efeitos)
    for (const Efeito& e : *f.efeitos)
      if (const TipoEfeito* t = tipoEfeito(e.tipo))
        for (const ParamEfeito& pe : t->p) junta(enderecoEfeito(f.id, e.id, pe.nome));
  return r;
}

std::vector<Controle> controles(const Projeto& p) {
  std::vector<Controle> r{*controle(p, "mestre")};
  for (const Faixa& f : p.faixas)
    for (auto& c : controlesDaFaixa(f)) r.push_back(std::move(c));
  return r;
}

std::optional<double> lerValor(const Projeto& p, const std::string& endereco) {
  auto e = lerEndereco(endereco);
  if (!e) return std::nullopt;
  if (e->tipo == Endereco::Tipo::Mestre) return p.mestre;
  const Faixa* f = achar(p, e->faixa);
  if (!f) return std::nullopt;
  switch (e->tipo) {
    case Endereco::Tipo::Mixer:
      if (const CampoMixer* c = campoMixer(*f, e->param)) return f->*(c->campo);
      return std::nullopt;
    case Endereco::Tipo::Som:
      if (const ParamSom* ps = paramSom(*f, e->param)) return f->som ? ((*f->som).*(ps->campo)).value_or(ps->padrao) : ps->padrao;
      return std::nullopt;
    case Endereco::Tipo::Efeito: {
      const Efeito* ef = acharEfeito(*f, e->efeito);
      const ParamEfeito* pe = ef ? paramEfeito(ef->tipo, e->param) : nullptr;
      if (!pe || pe->escolha) return std::nullopt;
      const ValorParam* v = param(ef->p, e->param);
      if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v);
      return pe->padrao;
    }
    default: return std::nullopt;
  }
}

bool escreverValor(Projeto& p, const std::string& endereco, double v) {
  if (!std::isfinite(v)) return false;
  auto c = controle(p, endereco);
  if (!c) return false;
  v = std::clamp(v, c->min, c->max);
  auto e = *lerEndereco(endereco);
  if (e.tipo == Endereco::Tipo::Mestre) {
    p.mestre = v;
    return true;
  }
  for (Faixa& f : p.faixas) {
    if (f.id != e.faixa) continue;
    if (e.tipo == Endereco::Tipo::Mixer) {
      f.*(campoMixer(f, e.param)->campo) = v;
    } else if (e.tipo == Endereco::Tipo::Som) {
      if (!f.som) f.som = Som{};
      (*f.som).*(paramSom(f, e.param)->campo) = v;
    } else {
      for (Efeito& ef : *f.efeitos)
        if (ef.id == e.efeito) definirParam(ef.p, e.param, v);
    }
    return true;
  }
  return false;
}

std::string textoValor(const Projeto& p, const std::string& endereco, double v) {
  auto e = lerEndereco(endereco);
  if (!e) return {};
  const std::string& k = e->param;
  switch (e->tipo) {
    case Endereco::Tipo::Mestre: return fixo(arred(v * 100), 0);
    case Endereco::Tipo::Mixer:
      if (k == "pan") {
        const long n = long(arred(std::fabs(v) * 100));
        return n == 0 ? "C" : (v < 0 ? "E" : "D") + std::to_string(n);
      }
      return fixo(arred(v * 100), 0);
    case Endereco::Tipo::Som: {
      if (k == "tom" || k == "transpor") return comSinal(v);
      if (k == "swing") return fixo(arred(v), 0) + "%";
      if (k == "corte") return fixo(arred(v), 0) + "Hz";
      if (k == "decai" || k == "solta") return decimais(v, 2);
      if (k == "ataque") return decimais(v, 3);
      if (k == "sub" || k == "nivel") return fixo(arred(v * 100), 0);
      if (k == "ini" || k == "fim") return fixo(arred(v * 1000) / 10, 1) + "%";
      if (k == "pos") {
        static const char* QUADROS[] = {"seno", "quente", "serra", "quadrada", "oca", "digital", "vogal", "sino"};
        return QUADROS[std::clamp(int(arred(v * 7)), 0, 7)];
      }
      std::string s = fixo(arred(v * 100) / 100, 2);
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
      return s;
    }
    case Endereco::Tipo::Efeito: {
      const Faixa* f = achar(p, e->faixa);
      auto a = f ? alvo(*f, "fx:" + e->efeito + ":" + k) : std::nullopt;
      return a ? texto(*a, v) : fixo(v, 2);
    }
  }
  return {};
}

}  // namespace velmo
