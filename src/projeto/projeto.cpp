#include "projeto/projeto.h"

#include "grafo/ler_json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>

namespace velmo {

const std::array<const char*, 8> CORES = {"#ff5d5d", "#4f8cff", "#38c9a0", "#ffb020",
                                          "#b07cff", "#ff7ac6", "#5fd3ff", "#c6e05a"};

const std::array<SecaoModelo, 5> SECOES = {{{"Intro", "#4f8cff"},
                                            {"Groove", "#38c9a0"},
                                            {"Break", "#b07cff"},
                                            {"Drop", "#ff5d5d"},
                                            {"Outro", "#ffb020"}}};

const std::array<Voz, 5> VOZES = {{{"kick", "Kick", 36},
                                   {"clap", "Clap", 39},
                                   {"hat", "Hat", 42},
                                   {"aberto", "Hat aberto", 46},
                                   {"perc", "Perc", 37}}};

// --- pequenas consultas -----------------------------------------------------

const std::vector<int>* Padrao::voz(const std::string& id) const {
  for (auto& [k, v] : vozes)
    if (k == id) return &v;
  return nullptr;
}

std::vector<int>& Padrao::vozOuNova(const std::string& id) {
  for (auto& [k, v] : vozes)
    if (k == id) return v;
  vozes.emplace_back(id, std::vector<int>(PASSOS, 0));
  return vozes.back().second;
}

const ValorParam* param(const Params& p, const std::string& nome) {
  for (auto& [k, v] : p)
    if (k == nome) return &v;
  return nullptr;
}

void definirParam(Params& p, const std::string& nome, ValorParam v) {
  for (auto& [k, atual] : p)
    if (k == nome) {
      atual = std::move(v);
      return;
    }
  p.emplace_back(nome, std::move(v));
}

const std::vector<Ponto>* Faixa::auto_(const std::string& chave) const {
  if (!autos) return nullptr;
  for (auto& [k, v] : *autos)
    if (k == chave) return &v;
  return nullptr;
}

static std::string base36(uint64_t v) {
  static const char* dig = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.push_back(dig[v % 36]);
    v /= 36;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

std::string novoId(const std::string& pre) {
  static std::atomic<uint64_t> contador{0};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return pre + base36(uint64_t(ms)) + base36(contador++);
}

const Clipe* clipeEm(const Faixa& f, int n) {
  for (auto& c : f.clipes)
    if (c.ini * PASSOS <= n && n < (c.ini + c.comp) * PASSOS) return &c;
  return nullptr;
}

bool temNotas(const Faixa& f) { return f.tipo == TipoFaixa::Synth || f.tipo == TipoFaixa::Sampler; }

int deslocamentoTom(int de, int para) {
  int d = ((para - de) % 12 + 12) % 12;
  return d > 6 ? d - 12 : d;
}

void mudarRaiz(Projeto& p, int novaRaiz) {
  int d = deslocamentoTom(p.tom.raiz, novaRaiz);
  p.tom.raiz = novaRaiz;
  if (d == 0) return;
  for (auto& f : p.faixas) {
    if (f.tipo != TipoFaixa::Synth) continue;
    for (auto& c : f.clipes)
      if (c.notas)
        for (auto& n : *c.notas) n.p += d;
  }
}

// --- leitura ---------------------------------------------------------------

namespace {

// Lê um objeto JSON campo a campo; o que não for lido vai para os extras.
class Leitor {
 public:
  Leitor(const Json& j, std::string onde) : j_(j), onde_(std::move(onde)) {
    if (!j_.is_object()) throw ErroProjeto("Projeto inválido: " + onde_ + " deveria ser um objeto.");
  }

  const Json* campo(const char* k) {
    lidos_.push_back(k);
    auto it = j_.find(k);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  bool temNulo(const char* k) const {
    auto it = j_.find(k);
    return it != j_.end() && it->is_null();
  }

  std::optional<double> numOpc(const char* k) {
    auto* v = campo(k);
    if (!v) return std::nullopt;
    if (!v->is_number()) erro(k, "um número");
    double d = v->get<double>();
    if (!std::isfinite(d)) erro(k, "um número");
    return d;
  }
  double num(const char* k, double padrao) { return numOpc(k).value_or(padrao); }
  double num(const char* k, double padrao, double min, double max) {
    return std::clamp(num(k, padrao), min, max);
  }
  int inteiro(const char* k, int padrao, int min, int max) {
    double d = num(k, padrao);
    d = std::clamp(std::round(d), double(min), double(max));
    return int(d);
  }
  std::optional<std::string> textoOpc(const char* k) {
    auto* v = campo(k);
    if (!v) return std::nullopt;
    if (!v->is_string()) erro(k, "um texto");
    return v->get<std::string>();
  }
  std::string texto(const char* k, const std::string& padrao) { return textoOpc(k).value_or(padrao); }
  // Um texto de um conjunto fechado; fora dele o projeto é inválido, com o campo nomeado.
  template <class E>
  std::optional<E> conjuntoOpc(const char* k) {
    auto t = textoOpc(k);
    if (!t) return std::nullopt;
    if (auto e = deNome<E>(*t)) return e;
    throw ErroProjeto("Projeto inválido: " + onde_ + "." + k + " deveria ser " + nomesAceitos<E>() + ".");
  }
  std::optional<bool> boolOpc(const char* k) {
    auto* v = campo(k);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) erro(k, "verdadeiro ou falso");
    return v->get<bool>();
  }
  bool booleano(const char* k, bool padrao) { return boolOpc(k).value_or(padrao); }
  const Json* lista(const char* k) {
    auto* v = campo(k);
    if (v && !v->is_array()) erro(k, "uma lista");
    return v;
  }
  const Json* objeto(const char* k) {
    auto* v = campo(k);
    if (v && !v->is_object()) erro(k, "um objeto");
    return v;
  }

  Json extras() const {
    Json e = Json::object();
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (std::find(lidos_.begin(), lidos_.end(), it.key()) == lidos_.end()) e[it.key()] = it.value();
    return e;
  }
  std::string onde(const std::string& sub) const { return onde_ + "." + sub; }

  [[noreturn]] void erro(const char* k, const char* esperado) const {
    throw ErroProjeto("Projeto inválido: " + onde_ + "." + k + " deveria ser " + esperado + ".");
  }

 private:
  const Json& j_;
  std::string onde_;
  std::vector<std::string> lidos_;
};

constexpr double GRANDE = 1e9;

Nota notaDeJson(const Json& j, const std::string& onde) {
  Leitor l(j, onde);
  Nota n;
  n.p = l.inteiro("p", 60, 0, 127);
  n.t = l.num("t", 0, 0, GRANDE);
  n.d = l.num("d", 1, 0, GRANDE);
  n.v = l.numOpc("v");
  if (n.v) n.v = std::clamp(*n.v, 0.0, 1.0);
  n.extras = l.extras();
  return n;
}

Efeito efeitoDeJson(const Json& j, const std::string& onde) {
  Leitor l(j, onde);
  Efeito e;
  e.id = l.texto("id", "");
  e.tipo = l.texto("tipo", "");
  e.liga = l.booleano("liga", true);
  if (auto* p = l.objeto("p")) {
    for (auto it = p->begin(); it != p->end(); ++it) {
      if (it->is_number() && std::isfinite(it->get<double>()))
        e.p.emplace_back(it.key(), it->get<double>());
      else if (it->is_string())
        e.p.emplace_back(it.key(), it->get<std::string>());
    }
  }
  e.extras = l.extras();
  return e;
}

}  // namespace

Clipe clipeDeJson(const Json& j, const std::string& onde) {
  Leitor l(j, onde);
  Clipe c;
  c.id = l.texto("id", "");
  c.ini = l.inteiro("ini", 0, 0, 1 << 20);
  c.comp = l.inteiro("comp", 1, 1, 1 << 20);
  if (auto* pj = l.objeto("padrao")) {
    Padrao pd;
    for (auto it = pj->begin(); it != pj->end(); ++it) {
      if (!it->is_array()) continue;  // voz quebrada: não toca
      std::vector<int> passos;
      passos.reserve(it->size());
      for (auto& v : *it) {
        if (!v.is_number()) {
          passos.push_back(0);
          continue;
        }
        double d = v.get<double>();
        passos.push_back(d == 0 ? 0 : d == 1 ? 1 : (d == std::floor(d) && std::fabs(d) < 1e9) ? int(d) : 2);
      }
      pd.vozes.emplace_back(it.key(), std::move(passos));
    }
    c.padrao = std::move(pd);
  }
  if (auto v = l.numOpc("len")) c.len = int(std::clamp(std::round(*v), 1.0, double(1 << 20)));
  if (auto* nj = l.lista("notas")) {
    std::vector<Nota> ns;
    ns.reserve(nj->size());
    for (size_t i = 0; i < nj->size(); ++i) ns.push_back(notaDeJson((*nj)[i], onde + ".notas[" + std::to_string(i) + "]"));
    c.notas = std::move(ns);
  }
  c.amostra = l.textoOpc("amostra");
  c.bpmOrig = l.numOpc("bpmOrig");
  if (c.bpmOrig && *c.bpmOrig <= 0) c.bpmOrig = std::nullopt;
  c.ajustar = l.boolOpc("ajustar");
  c.warp = l.conjuntoOpc<ModoWarp>("warp");
  c.repetir = l.boolOpc("repetir");
  c.offset = l.numOpc("offset");
  if (c.offset && *c.offset < 0) c.offset = 0.0;
  c.ganho = l.numOpc("ganho");
  c.extras = l.extras();
  return c;
}

Som somDeJson(const Json& j, const std::string& onde) {
  Leitor l(j, onde);
  Som s;
  s.nome = l.textoOpc("nome");
  s.papel = l.textoOpc("papel");
  s.forma = l.conjuntoOpc<Forma>("forma");
  s.pos = l.numOpc("pos");
  s.vozes = l.numOpc("vozes");
  s.det = l.numOpc("det");
  s.tom = l.numOpc("tom");
  s.corte = l.numOpc("corte");
  s.reso = l.numOpc("reso");
  s.env = l.numOpc("env");
  s.decai = l.numOpc("decai");
  s.swing = l.numOpc("swing");
  if (auto* m = l.objeto("amostras")) {
    std::vector<std::pair<std::string, std::string>> v;
    for (auto it = m->begin(); it != m->end(); ++it)
      if (it->is_string()) v.emplace_back(it.key(), it->get<std::string>());
    s.amostras = std::move(v);
  }
  if (l.temNulo("amostra")) {
    l.campo("amostra");
    s.amostra = std::optional<std::string>{};
  } else if (auto t = l.textoOpc("amostra")) {
    s.amostra = std::optional<std::string>{*t};
  }
  s.raiz = l.numOpc("raiz");
  s.transpor = l.numOpc("transpor");
  s.ini = l.numOpc("ini");
  s.fim = l.numOpc("fim");
  s.modo = l.conjuntoOpc<ModoSampler>("modo");
  s.repetir = l.boolOpc("repetir");
  s.ataque = l.numOpc("ataque");
  s.solta = l.numOpc("solta");
  s.nivel = l.numOpc("nivel");
  s.sub = l.numOpc("sub");
  s.base = l.numOpc("base");
  s.preset = l.textoOpc("preset");
  s.extras = l.extras();
  return s;
}

const char* nomeTipo(TipoFaixa t) { return nomeDe(t).data(); }

std::optional<TipoFaixa> tipoFaixaDe(std::string_view t) { return deNome<TipoFaixa>(t); }

Faixa faixaDeJson(const Json& j, const std::string& onde) {
  Leitor l(j, onde);
  Faixa f;
  f.id = l.texto("id", "");
  {
    auto tipo = l.conjuntoOpc<TipoFaixa>("tipo");
    if (!tipo) throw ErroProjeto("Projeto inválido: " + onde + ".tipo deveria ser " + nomesAceitos<TipoFaixa>() + ".");
    f.tipo = *tipo;
  }
  f.cor = l.texto("cor", CORES[0]);
  f.nome = l.texto("nome", "");
  f.vol = l.num("vol", 0.8, 0, 1);
  f.pan = l.num("pan", 0, -1, 1);
  f.mudo = l.booleano("mudo", false);
  f.solo = l.booleano("solo", false);
  f.rev = l.num("rev", 0, 0, 1);
  f.eco = l.num("eco", 0, 0, 1);
  f.duck = l.num("duck", 0, 0, 1);
  if (auto* cl = l.lista("clipes"))
    for (size_t i = 0; i < cl->size(); ++i)
      f.clipes.push_back(clipeDeJson((*cl)[i], onde + ".clipes[" + std::to_string(i) + "]"));
  if (auto* s = l.objeto("som")) f.som = somDeJson(*s, onde + ".som");
  if (auto* ef = l.lista("efeitos")) {
    std::vector<Efeito> v;
    for (size_t i = 0; i < ef->size(); ++i)
      v.push_back(efeitoDeJson((*ef)[i], onde + ".efeitos[" + std::to_string(i) + "]"));
    f.efeitos = std::move(v);
  }
  if (auto* au = l.objeto("autos")) {
    Autos a;
    for (auto it = au->begin(); it != au->end(); ++it) {
      if (!it->is_array()) continue;
      std::vector<Ponto> pts;
      for (auto& pt : *it) {
        if (!pt.is_array() || pt.size() < 2 || !pt[0].is_number() || !pt[1].is_number()) continue;
        double passo = pt[0].get<double>(), valor = pt[1].get<double>();
        if (!std::isfinite(passo) || !std::isfinite(valor)) continue;
        pts.push_back({passo, std::clamp(valor, 0.0, 1.0)});
      }
      std::stable_sort(pts.begin(), pts.end(), [](const Ponto& a, const Ponto& b) { return a[0] < b[0]; });
      a.emplace_back(it.key(), std::move(pts));
    }
    f.autos = std::move(a);
  }
  f.autoVer = l.textoOpc("autoVer");
  f.autoAberta = l.boolOpc("autoAberta");
  if (auto* vv = l.lista("vivo")) {
    std::vector<std::optional<Clipe>> v;
    for (size_t i = 0; i < vv->size(); ++i) {
      if ((*vv)[i].is_null())
        v.emplace_back(std::nullopt);
      else
        v.emplace_back(clipeDeJson((*vv)[i], onde + ".vivo[" + std::to_string(i) + "]"));
    }
    f.vivo = std::move(v);
  }
  f.armada = l.boolOpc("armada");
  f._ativa = l.boolOpc("_ativa");
  f.extras = l.extras();
  return f;
}

Projeto projetoDeJson(const Json& j) {
  Leitor l(j, "projeto");
  Projeto p;
  p.versao = l.inteiro("versao", 1, -1000000, 1000000);
  p.nome = l.texto("nome", "Sem nome");
  p.bpm = l.num("bpm", 124, 60, 200);
  if (auto* t = l.objeto("tom")) {
    Leitor lt(*t, "projeto.tom");
    p.tom.raiz = lt.inteiro("raiz", 9, 0, 11);
    // Qualquer outro modo lê como menor, como sempre leu.
    p.tom.modo = deNome<ModoEscala>(lt.texto("modo", "menor")).value_or(ModoEscala::Menor);
    p.tom.extras = lt.extras();
  }
  p.compassos = l.inteiro("compassos", 64, 8, 100000);
  p.mestre = l.num("mestre", 0.85, 0, 1.2);
  if (auto* lp = l.objeto("loop")) {
    Leitor ll(*lp, "projeto.loop");
    p.loop.ini = ll.inteiro("ini", 0, 0, 100000);
    p.loop.fim = ll.inteiro("fim", 8, 0, 100000);
    p.loop.ligado = ll.booleano("ligado", false);
    p.loop.extras = ll.extras();
  }
  if (auto* sc = l.lista("secoes"))
    for (size_t i = 0; i < sc->size(); ++i) {
      Leitor ls((*sc)[i], "projeto.secoes[" + std::to_string(i) + "]");
      Secao s;
      s.nome = ls.texto("nome", "");
      s.ini = ls.inteiro("ini", 0, 0, 100000);
      s.comp = ls.inteiro("comp", 1, 1, 100000);
      s.extras = ls.extras();
      p.secoes.push_back(std::move(s));
    }
  if (auto* fx = l.lista("faixas"))
    for (size_t i = 0; i < fx->size(); ++i)
      p.faixas.push_back(faixaDeJson((*fx)[i], "projeto.faixas[" + std::to_string(i) + "]"));
  if (auto* m = l.objeto("master")) {
    Leitor lm(*m, "projeto.master");
    Master ms;
    ms.ligado = lm.booleano("ligado", false);
    ms.modo = deNome<AlvoMaster>(lm.texto("modo", "pista")).value_or(AlvoMaster::Pista);
    ms.extras = lm.extras();
    p.master = std::move(ms);
  }
  p.nuvemId = l.textoOpc("nuvemId");
  p.extras = l.extras();
  return p;
}

Projeto projetoDeTexto(const std::string& texto) {
  try {
    return projetoDeJson(lerJson<Json>(texto));
  } catch (const ErroJson& e) {
    throw ErroProjeto(e.what());
  }
}

}  // namespace velmo
