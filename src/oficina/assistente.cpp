/*
 * Connects the project to the JSON of the assistant. `resumo` builds a compact JSON picture of the
 * project, and `aplicarAcoes` applies a JSON array of actions to it, collecting a done or skipped
 * line for each. All input is treated as loosely typed: numbers must be finite and are rounded and
 * clamped, text fields accept any JSON value through `comoTexto`, and a track can be named by id,
 * by name, or by name prefix, ignoring case. Bars are 1-based in the JSON and 0-based in the
 * project. Actions that add clips grow the song up to 512 bars and crop overlapping clips through
 * `resolverSobreposicao`.
 */
#include "oficina/assistente.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "oficina/arranjo.h"
#include "projeto/efeitos_tabela.h"
#include "projeto/enderecos.h"
#include "projeto/sons.h"

namespace velmo::oficina {

const std::vector<std::string> IDEIAS_ASSISTENTE = {
    "Faz um baixo rolando no drop", "Põe um filtro abrindo nos 8 compassos antes do drop",
    "Deixa o break mais tenso", "Cria uma batida de afro house na bateria", "Muda para 126 BPM e Fá menor"};

namespace {

// Rounds to two decimals: 0.756 becomes 0.76.
double duasCasas(double v) { return std::round(v * 100) / 100; }
// Arredondamento do navegador: meio para cima.
double arred(double x) { return std::floor(x + 0.5); }
double prender(double x, double a, double b) { return std::max(a, std::min(b, x)); }

// A missing field, a non-number or a non-finite value gives nullopt, so the callers' value_or
// defaults apply.
std::optional<double> numeroDe(const Json& j, const char* campo) {
  if (!j.is_object() || !j.contains(campo) || !j[campo].is_number()) return std::nullopt;
  double v = j[campo].get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string comoTexto(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole floats print without decimals (4.0 becomes "4"), so a track given as a number can
    // still match a text id. Other non-strings, such as booleans or objects, come out as their
    // JSON text.
    if (d == std::floor(d) && std::abs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  }
  return v.dump();
}

// Minúsculas, também nas letras acentuadas (UTF-8 de À a Þ).
std::string minusculas(const std::string& s) {
  std::string r = s;
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = r[i];
    // Continuation bytes are all 0x80 or above, so only real ASCII capitals match here.
    if (c >= 'A' && c <= 'Z')
      r[i] = static_cast<char>(c + 32);
    else if (c == 0xC3 && i + 1 < r.size()) {
      unsigned char d = r[i + 1];
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = static_cast<char>(d + 0x20);
      // The byte after 0xC3 is skipped, whether or not it was changed.
      ++i;
    }
  }
  return r;
}

std::string aparado(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n\r\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(a, b - a + 1);
}

// Os primeiros `n` caracteres (não bytes) de um texto UTF-8.
std::string cortar(const std::string& s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size() && k < n) {
    unsigned char c = s[i];
    // The lead byte sets how many bytes the character takes, and the final min handles a sequence
    // cut off at the end. For example, "ação" with n = 2 gives "aç", which is 3 bytes.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++k;
  }
  return s.substr(0, std::min(i, s.size()));
}

Faixa* acharFaixa(Projeto& p, const Json& valor) {
  std::string v = comoTexto(valor);
  std::string n = minusculas(aparado(v));
  // Three passes, each returning the first match in track order: the exact id using the untrimmed
  // text, then the name ignoring case, then a name prefix. For an empty name the prefix pass is
  // skipped, because an empty prefix would match every track.
  for (auto& f : p.faixas)
    if (f.id == v) return &f;
  for (auto& f : p.faixas)
    if (minusculas(f.nome) == n) return &f;
  if (!n.empty())
    for (auto& f : p.faixas)
      if (minusculas(f.nome).rfind(n, 0) == 0) return &f;
  return nullptr;
}

void crescer(Projeto& p, int ini, int comp) { crescerPara(p, ini + comp, 512); }

Efeito& instancia(Faixa& f, const std::string& tipo) {
  // Reuses the first effect of that type on the track, and creates one only when none exists. A
  // later push_back to the same vector can invalidate the returned reference.
  if (!f.efeitos) f.efeitos.emplace();
  for (auto& e : *f.efeitos)
    if (e.tipo == tipo) return e;
  f.efeitos->push_back(efeitoNovo(tipo));
  return f.efeitos->back();
}

std::string fmtBpm(double b) {
  char buf[32];
  // 126 prints as "126" and 126.5 as "126.5".
  if (b == std::floor(b))
    std::snprintf(buf, sizeof buf, "%.0f", b);
  else
    std::snprintf(buf, sizeof buf, "%.1f", b);
  return buf;
}

std::pair<int, int> posicao(const Json& a) {
  // Converts a 1-based start to 0-based within 0–511 and a length within 1–64; the defaults are
  // bar 1 and one bar. For example, 9.4 and 4 give ini 8 and comp 4.
  int ini = static_cast<int>(prender(arred(numeroDe(a, "compasso_inicio").value_or(1) - 1), 0, 511));
  int comp = static_cast<int>(prender(arred(numeroDe(a, "compassos").value_or(1)), 1, 64));
  return {ini, comp};
}

std::string trecho(int ini, int comp) {
  // ini 8 and comp 4 print as "compassos 9 a 12".
  return "compassos " + std::to_string(ini + 1) + " a " + std::to_string(ini + comp);
}

// Número de um ajuste: número, ou texto com vírgula ou ponto decimal.
std::optional<double> numeroDoValor(const Json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string s = aparado(v.get<std::string>());
  // A decimal comma is accepted: "0,5" becomes 0.5.
  std::replace(s.begin(), s.end(), ',', '.');
  if (s.empty()) return std::nullopt;
  try {
    size_t usados = 0;
    double d = std::stod(s, &usados);
    // The whole text must be a number, so "1.5x" is rejected. Text with no digits makes stod
    // throw, which the catch turns into nullopt.
    if (usados != s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Json resumo(const Projeto& p, const Amostras& amostras) {
  Json r = Json::object();
  r["bpm"] = numero(p.bpm);
  r["tom"] = {{"raiz", p.tom.raiz}, {"modo", std::string(nomeDe(p.tom.modo))}};
  r["compassos"] = p.compassos;
  Json secoes = Json::array();
  for (auto& s : p.secoes) secoes.push_back({{"nome", s.nome}, {"compasso_inicio", s.ini + 1}, {"compassos", s.comp}});
  r["secoes"] = secoes;
  auto nomeAmostra = [&](const std::string& id) {
    auto a = amostras.por(id);
    return a ? a->nome : id;
  };
  Json faixas = Json::array();
  for (auto& f : p.faixas) {
    Json j = Json::object();
    j["id"] = f.id;
    j["nome"] = f.nome;
    j["tipo"] = nomeTipo(f.tipo);
    if (f.som && f.som->preset)
      j["som"] = *f.som->preset;
    else if (f.tipo == TipoFaixa::Sampler)
      j["som"] = f.som && f.som->amostra && *f.som->amostra ? nomeAmostra(**f.som->amostra) : "vazio";
    // Mix values are rounded to two decimals to keep the summary short.
    j["vol"] = numero(duasCasas(f.vol));
    j["pan"] = numero(duasCasas(f.pan));
    j["rev"] = numero(duasCasas(f.rev));
    j["eco"] = numero(duasCasas(f.eco));
    j["duck"] = numero(duasCasas(f.duck));
    Json efeitos = Json::array();
    if (f.efeitos)
      for (auto& e : *f.efeitos) {
        Json ej = {{"efeito", e.tipo}, {"ligado", e.liga}};
        for (auto& [nome, v] : e.p)
          ej[nome] = std::holds_alternative<double>(v) ? numero(std::get<double>(v)) : Json(std::get<std::string>(v));
        efeitos.push_back(ej);
      }
    j["efeitos"] = efeitos;
    Json autos = Json::array();
    if (f.autos)
      for (auto& [k, pts] : *f.autos)
        if (!pts.empty()) autos.push_back(k);
    j["automacoes"] = autos;
    Json clipes = Json::array();
    // At most the first 12 clips of a track are described.
    for (size_t i = 0; i < f.clipes.size() && i < 12; ++i) {
      const Clipe& c = f.clipes[i];
      Json cj = {{"compasso_inicio", c.ini + 1}, {"compassos", c.comp}};
      if (f.tipo == TipoFaixa::Bateria) {
        Json b = Json::object();
        for (auto& v : VOZES) {
          const std::vector<int>* linha = c.padrao ? c.padrao->voz(v.id) : nullptr;
          std::string s;
          if (linha)
            for (int k = 0; k < PASSOS; ++k) {
              int x = k < static_cast<int>(linha->size()) ? (*linha)[k] : 0;
              // Each drum voice becomes one character per step: 'x' for 1, 'o' for any other
              // non-zero value, '.' for 0. A voice with no stored line becomes an empty string.
              s.push_back(x == 1 ? 'x' : x ? 'o' : '.');
            }
          b[v.id] = s;
        }
        cj["batida"] = b;
      } else if (c.amostra) {
        cj["audio"] = nomeAmostra(*c.amostra);
      } else if (c.notas || c.len) {
        // A melodic clip lists at most 64 notes, as [pitch, step, duration] triples, with a
        // default repeat length of 4.
        cj["repete_a_cada"] = c.len.value_or(4);
        Json notas = Json::array();
        if (c.notas)
          for (size_t k = 0; k < c.notas->size() && k < 64; ++k) {
            auto& n = (*c.notas)[k];
            notas.push_back({n.p, numero(n.t), numero(n.d)});
          }
        cj["notas"] = notas;
      }
      clipes.push_back(cj);
    }
    j["clipes"] = clipes;
    faixas.push_back(j);
  }
  r["faixas"] = faixas;
  return r;
}

ResultadoAcoes aplicarAcoes(Projeto& p, const Json& acoes) {
  ResultadoAcoes r;
  // Anything but an array does nothing. Each action stands alone: a skipped action never undoes
  // the ones before it.
  if (!acoes.is_array()) return r;
  for (const Json& a : acoes) {
    if (!a.is_object()) continue;
    std::string tipo = a.contains("tipo") ? comoTexto(a["tipo"]) : "";
    static const std::vector<std::string> comFaixa = {"batida", "notas", "efeito", "mix", "automacao"};
    Faixa* f = nullptr;
    bool precisaFaixa = std::find(comFaixa.begin(), comFaixa.end(), tipo) != comFaixa.end();
    // A given `faixa` must resolve for every action type, even types that don't need a track. A
    // null value counts as absent.
    if (a.contains("faixa") && !a["faixa"].is_null()) {
      f = acharFaixa(p, a["faixa"]);
      if (!f) {
        r.puladas.push_back("faixa \"" + comoTexto(a["faixa"]) + "\" não existe");
        continue;
      }
    } else if (precisaFaixa) {
      r.puladas.push_back(tipo + " sem faixa");
      continue;
    }
    // Only called in branches where `f` has already been checked to be non-null.
    auto naoCabe = [&] { r.puladas.push_back(tipo + " não cabe na faixa " + f->nome); };

    if (tipo == "nova_faixa") {
      std::string tf = a.contains("tipo_faixa") ? comoTexto(a["tipo_faixa"]) : "";
      if (!tipoFaixaDe(tf)) {
        r.puladas.push_back("faixa do tipo " + tf);
        continue;
      }
      std::string nome = a.contains("nome") ? cortar(comoTexto(a["nome"]), 30) : "";
      // The name is cut to 30 characters, and an empty name becomes "Faixa".
      if (nome.empty()) nome = "Faixa";
      Faixa nova = faixaNova(tf, static_cast<int>(p.faixas.size()), Json{{"nome", nome}});
      std::string som = a.contains("som") ? comoTexto(a["som"]) : "";
      // Only synths with a known preset take `som`, and its duck depends on it: 0 for lead, 0.75
      // for baixo, 0.5 otherwise.
      if (nova.tipo == TipoFaixa::Synth && presetSom(som)) {
        nova.som = somDoPreset(som);
        nova.duck = som == "lead" ? 0 : som == "baixo" ? 0.75 : 0.5;
      }
      p.faixas.push_back(std::move(nova));
      r.feitas.push_back("faixa nova \"" + nome + "\"");
    } else if (tipo == "batida") {
      if (f->tipo != TipoFaixa::Bateria) {
        naoCabe();
        continue;
      }
      auto [ini, comp] = posicao(a);
      crescer(p, ini, comp);
      Clipe c;
      c.id = novoId("c");
      c.ini = ini;
      c.comp = comp;
      Padrao pd;
      for (auto& v : VOZES) {
        std::vector<int> linha(PASSOS, 0);
        // Each voice gets exactly PASSOS steps. Missing or non-numeric entries stay 0, extra
        // entries are ignored, and values are rounded into 0–2.
        if (a.contains(v.id) && a[v.id].is_array())
          for (int k = 0; k < PASSOS && k < static_cast<int>(a[v.id].size()); ++k)
            if (a[v.id][k].is_number() && std::isfinite(a[v.id][k].get<double>()))
              linha[k] = static_cast<int>(prender(arred(a[v.id][k].get<double>()), 0, 2));
        pd.vozes.push_back({v.id, linha});
      }
      c.padrao = pd;
      // `c` was pushed as a copy, so its id is still readable for the crop that follows.
      f->clipes.push_back(c);
      resolverSobreposicao(*f, c.id, p.bpm);
      r.feitas.push_back("batida em " + f->nome + ", " + trecho(ini, comp));
    } else if (tipo == "notas") {
      if (f->tipo != TipoFaixa::Synth && f->tipo != TipoFaixa::Sampler) {
        naoCabe();
        continue;
      }
      auto [ini, comp] = posicao(a);
      crescer(p, ini, comp);
      auto rep = numeroDe(a, "repete_a_cada");
      // The repeat length must be exactly 1, 2, 4 or 8 bars; anything else falls back to 4.
      int len = rep && (*rep == 1 || *rep == 2 || *rep == 4 || *rep == 8) ? static_cast<int>(*rep) : 4;
      std::vector<Nota> notas;
      if (a.contains("notas") && a["notas"].is_array())
        for (auto& n : a["notas"]) {
          auto casa = numeroDe(n, "casa"), nota = numeroDe(n, "nota");
          // A note whose step lies outside the pattern is dropped before any rounding.
          if (!casa || !nota || *casa < 0 || *casa >= len * PASSOS) continue;
          Nota x;
          x.p = static_cast<int>(prender(arred(*nota), 0, 127));
          x.t = arred(*casa);
          // The duration is clamped so that the note ends inside the pattern, and the velocity
          // defaults to 0.9 within 0.05–1.
          x.d = prender(arred(numeroDe(n, "duracao").value_or(1)), 1, len * PASSOS - x.t);
          x.v = prender(numeroDe(n, "forca").value_or(0.9), 0.05, 1);
          notas.push_back(x);
        }
      Clipe c;
      c.id = novoId("c");
      c.ini = ini;
      c.comp = comp;
      c.len = len;
      c.notas = notas;
      f->clipes.push_back(c);
      resolverSobreposicao(*f, c.id, p.bpm);
      r.feitas.push_back(std::to_string(notas.size()) + " notas em " + f->nome + ", " + trecho(ini, comp));
    } else if (tipo == "efeito") {
      std::string ef = a.contains("efeito") ? comoTexto(a["efeito"]) : "";
      const TipoEfeito* te = tipoEfeito(ef);
      if (!te) {
        r.puladas.push_back("efeito " + ef);
        continue;
      }
      // The effect is created or reused and turned on even when no adjustment applies. Unknown
      // parameter names are ignored without a message.
      Efeito& e = instancia(*f, ef);
      e.liga = true;
      if (a.contains("ajustes") && a["ajustes"].is_array())
        for (auto& aj : a["ajustes"]) {
          if (!aj.is_object() || !aj.contains("nome")) continue;
          const ParamEfeito* pe = paramEfeito(ef, comoTexto(aj["nome"]));
          if (!pe || !aj.contains("valor")) continue;
          if (pe->escolha) {
            // Choice parameters accept only an exact string from their options. Numeric parameters
            // are clamped to their range.
            if (aj["valor"].is_string() &&
                std::count(pe->opcoes.begin(), pe->opcoes.end(), aj["valor"].get<std::string>()))
              definirParam(e.p, pe->nome, aj["valor"].get<std::string>());
          } else if (auto v = numeroDoValor(aj["valor"])) {
            definirParam(e.p, pe->nome, prender(*v, pe->min, pe->max));
          }
        }
      r.feitas.push_back(te->nome + " em " + f->nome);
    } else if (tipo == "mix") {
      if (a.contains("ajustes") && a["ajustes"].is_array())
        for (auto& aj : a["ajustes"]) {
          // Only numeric values count, and unknown names are silently ignored. Pan takes -1 to 1;
          // the other values take 0 to 1.
          if (!aj.is_object() || !aj.contains("valor") || !aj["valor"].is_number()) continue;
          double v = aj["valor"].get<double>();
          if (!std::isfinite(v)) continue;
          std::string nome = aj.contains("nome") ? comoTexto(aj["nome"]) : "";
          if (nome == "vol") f->vol = prender(v, 0, 1);
          if (nome == "pan") f->pan = prender(v, -1, 1);
          if (nome == "rev") f->rev = prender(v, 0, 1);
          if (nome == "eco") f->eco = prender(v, 0, 1);
          if (nome == "duck") f->duck = prender(v, 0, 1);
        }
      r.feitas.push_back("mix de " + f->nome);
    } else if (tipo == "automacao") {
      std::string alvoTxt = a.contains("alvo") ? comoTexto(a["alvo"]) : "";
      std::string chave = alvoTxt;
      static const std::regex fx("^fx:([a-z]+):([A-Za-z]+)$");
      std::smatch m;
      // A target of the form fx:<type>:<param> is rewritten to use the id of this track's instance
      // of that effect. The instance is created if the track lacks it.
      if (std::regex_match(alvoTxt, m, fx)) {
        if (!tipoEfeito(m[1].str())) {
          r.puladas.push_back("alvo " + alvoTxt);
          continue;
        }
        chave = "fx:" + instancia(*f, m[1].str()).id + ":" + m[2].str();
      }
      auto al = alvo(*f, chave);
      if (!al) {
        r.puladas.push_back("automação " + alvoTxt + " em " + f->nome);
        continue;
      }
      std::vector<Ponto> pts;
      if (a.contains("pontos") && a["pontos"].is_array())
        for (auto& pt : a["pontos"]) {
          auto comp = numeroDe(pt, "compasso"), val = numeroDe(pt, "valor");
          if (!comp || !val) continue;
          // A 1-based bar clamped to [1, compassos + 1] becomes a step: bar 5 becomes step
          // 4*PASSOS. The value is clamped to the target's range and then normalized.
          pts.push_back({arred((prender(*comp, 1, p.compassos + 1) - 1) * PASSOS),
                         norm(*al, prender(*val, al->min, al->max))});
        }
      // An action with no usable points is dropped without a skip entry.
      if (pts.empty()) continue;
      std::stable_sort(pts.begin(), pts.end(), [](const Ponto& x, const Ponto& y) { return x[0] < y[0]; });
      if (!f->autos) f->autos.emplace();
      auto it = std::find_if(f->autos->begin(), f->autos->end(), [&](auto& e) { return e.first == chave; });
      // New points replace any existing curve for the same key instead of merging with it.
      if (it != f->autos->end())
        it->second = pts;
      else
        f->autos->push_back({chave, pts});
      // Opens the automation lane on the curve that was just written.
      f->autoVer = chave;
      f->autoAberta = true;
      r.feitas.push_back("automação de " + minusculas(al->nome) + " em " + f->nome);
    } else if (tipo == "projeto") {
      if (auto b = numeroDe(a, "bpm"); b && *b >= 60 && *b <= 200) {
        // Only 60–200 BPM is accepted, rounded to the nearest half: 126.3 becomes 126.5.
        p.bpm = arred(*b * 2) / 2;
        r.feitas.push_back(fmtBpm(p.bpm) + " BPM");
      }
      if (auto raiz = numeroDe(a, "tom_raiz"); raiz && *raiz >= 0 && *raiz <= 11 && *raiz == std::floor(*raiz) &&
                                                static_cast<int>(*raiz) != p.tom.raiz) {
        mudarRaiz(p, static_cast<int>(*raiz));
        r.feitas.push_back("tom novo");
      }
      if (a.contains("tom_modo") && a["tom_modo"].is_string()) {
        // Only "menor" or "maior" change the mode, and a mode change adds no done entry.
        std::string modo = a["tom_modo"];
        if (modo == "menor") p.tom.modo = ModoEscala::Menor;
        if (modo == "maior") p.tom.modo = ModoEscala::Maior;
      }
    } else if (tipo == "estrutura") {
      std::vector<Secao> secoes;
      if (a.contains("secoes") && a["secoes"].is_array())
        for (auto& s : a["secoes"]) {
          if (!s.is_object()) continue;
          Secao x;
          x.nome = s.contains("nome") ? comoTexto(s["nome"]) : "";
          // The start is made 0-based and floored at 0, and the length is at least one bar.
          x.ini = static_cast<int>(std::max(0.0, arred(numeroDe(s, "compasso_inicio").value_or(1) - 1)));
          x.comp = static_cast<int>(std::max(1.0, arred(numeroDe(s, "compassos").value_or(1))));
          secoes.push_back(x);
        }
      if (secoes.empty()) continue;
      std::stable_sort(secoes.begin(), secoes.end(), [](const Secao& x, const Secao& y) { return x.ini < y.ini; });
      // The song length covers both `total_compassos` and the last section end, rounded up to a
      // multiple of 8 within 8–512. For example, sections ending at 36 with a total of 32 give 40.
      // This branch replaces every section and does not touch clips.
      double fim = numeroDe(a, "total_compassos").value_or(0);
      for (auto& s : secoes) fim = std::max(fim, static_cast<double>(s.ini + s.comp));
      p.secoes = secoes;
      p.compassos = static_cast<int>(prender(std::ceil(fim / 8) * 8, 8, 512));
      r.feitas.push_back("estrutura");
    } else {
      // An unknown action type is reported as skipped.
      r.puladas.push_back("ação " + tipo);
    }
  }
  return r;
}

}  // namespace velmo::oficina
