#include "oficina/pistas.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "oficina/oficina.h"

namespace velmo::oficina {

namespace {

std::vector<Ponto>* pistaDe(Faixa& f, const std::string& chave) {
  if (!f.autos) return nullptr;
  for (auto& [k, pts] : *f.autos)
    if (k == chave) return &pts;
  return nullptr;
}

std::string minusculas(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

double umaCasa(double v) { return std::round(v * 10) / 10; }

}  // namespace

Alvo alvoVisto(Faixa& f) {
  Alvo a = alvoMostrado(f);
  f.autoVer = a.chave;
  return a;
}

Alvo alvoMostrado(const Faixa& f) {
  std::optional<Alvo> a;
  if (f.autoVer) a = alvo(f, *f.autoVer);
  if (!a && f.autos)
    for (const auto& [k, pts] : *f.autos)
      if (!pts.empty())
        if ((a = alvo(f, k))) break;
  if (!a) a = alvo(f, "vol");
  return *a;
}

double valorAtual(const Projeto& p, const Faixa& f, const Alvo& a) {
  std::string end;
  if (a.chave.rfind("som:", 0) == 0) end = enderecoSom(f.id, a.chave.substr(4));
  else if (a.chave.rfind("fx:", 0) == 0) end = "fx:" + f.id + ":" + a.chave.substr(3);
  else end = enderecoMixer(f.id, a.chave);
  return lerValor(p, end).value_or(a.min);
}

double xDoPasso(double passo, int px) { return umaCasa(passo / PASSOS * px); }
double yDoValor(double v) { return umaCasa(4 + (1 - v) * (ALT_PISTA - 8)); }

int passoEm(double x, int px, int compassos) {
  const double s = std::round(x / std::max(1, px) * PASSOS);
  return int(std::clamp(s, 0.0, double(compassos) * PASSOS));
}

double valorEm(double y) { return std::clamp(1 - (y - 4) / (ALT_PISTA - 8), 0.0, 1.0); }

std::vector<OpcaoAlvo> opcoesAlvo(const Faixa& f) {
  std::vector<OpcaoAlvo> r;
  for (const Alvo& a : alvos(f)) {
    const auto* pts = f.auto_(a.chave);
    r.push_back({a.chave, (pts && !pts->empty() ? "● " : "") + a.nome});
  }
  return r;
}

std::string dicaPista(const Alvo& a) {
  return "Clique para criar pontos de " + minusculas(a.nome) + ". Arraste para mover, Alt e clique apaga.";
}

void escolherAlvo(Oficina& of, const std::string& idFaixa, const std::string& chave) {
  Faixa* f = of.faixa(idFaixa);
  if (!f || !alvo(*f, chave)) return;
  f->autoVer = chave;
  of.agendarAutoSalvar();
  of.redesenhar(Parte::Arranjo);
}

void limparPista(Oficina& of, const std::string& idFaixa) {
  Faixa* f = of.faixa(idFaixa);
  if (!f) return;
  const std::string chave = alvoVisto(*f).chave;
  of.mudar([&](Projeto&) {
    Faixa* x = of.faixa(idFaixa);
    if (!x->autos) return;
    auto& l = *x->autos;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& k) { return k.first == chave; }), l.end());
  });
  of.aviso(MSG_AUTOMACAO_APAGADA);
}

void alternarLinhaAuto(Oficina& of, const std::string& idFaixa) {
  of.mudar([&](Projeto&) {
    if (Faixa* f = of.faixa(idFaixa)) f->autoAberta = !f->autoAberta.value_or(false);
  }, false);
}

int pontoEm(const Faixa& f, const std::string& chave, double x, double y, int px) {
  const auto* pts = f.auto_(chave);
  if (!pts) return -1;
  // O de cima (o último desenhado) ganha; a borda do círculo conta.
  for (int i = int(pts->size()) - 1; i >= 0; --i) {
    const double dx = x - xDoPasso((*pts)[size_t(i)][0], px), dy = y - yDoValor((*pts)[size_t(i)][1]);
    if (dx * dx + dy * dy <= (RAIO_PONTO + 1.5) * (RAIO_PONTO + 1.5)) return i;
  }
  return -1;
}

// --- gesto ------------------------------------------------------------------------

std::vector<Ponto>* GestoPista::pontos() {
  Faixa* f = of_.faixa(faixa_);
  return f ? pistaDe(*f, chave_) : nullptr;
}

GestoPista::GestoPista(Oficina& of, const std::string& idFaixa, double x, double y, bool alt)
    : of_(of), faixa_(idFaixa) {
  Faixa* f = of.faixa(idFaixa);
  if (!f) return;
  chave_ = alvoVisto(*f).chave;
  const int px = of.est.px;
  const int ponto = pontoEm(*f, chave_, x, y, px);
  foto_ = of.fotoGesto();
  if (!f->autos) f->autos.emplace();
  if (!pistaDe(*f, chave_)) f->autos->emplace_back(chave_, std::vector<Ponto>{});
  auto& pts = *pistaDe(*f, chave_);
  if (ponto >= 0 && alt) {
    pts.erase(pts.begin() + ponto);
    terminar();
    return;
  }
  ativo_ = true;
  if (ponto >= 0) {
    indice_ = ponto;
  } else {
    const Ponto novo{double(passoEm(x, px, of.est.p.compassos)), valorEm(y)};
    auto it = std::upper_bound(pts.begin(), pts.end(), novo[0], [](double s, const Ponto& q) { return s < q[0]; });
    indice_ = int(it - pts.begin());
    pts.insert(it, novo);
  }
  avisar();
}

void GestoPista::avisar() {
  Faixa* f = of_.faixa(faixa_);
  auto* pts = pontos();
  if (!f || !pts || indice_ < 0 || size_t(indice_) >= pts->size()) return;
  auto a = alvo(*f, chave_);
  if (!a) return;
  const Ponto& q = (*pts)[size_t(indice_)];
  of_.aviso(a->nome + ": " + texto(*a, real(*a, q[1])) + " no compasso " + std::to_string(int(q[0]) / PASSOS + 1),
            AVISO_PISTA_MS);
}

void GestoPista::mover(double x, double y) {
  if (!ativo_) return;
  auto* pts = pontos();
  if (!pts || size_t(indice_) >= pts->size()) return;
  const size_t i = size_t(indice_);
  const double S = double(of_.est.p.compassos) * PASSOS;
  const double antes = i == 0 ? 0 : (*pts)[i - 1][0];
  const double depois = i + 1 == pts->size() ? S : (*pts)[i + 1][0];
  (*pts)[i][0] = std::clamp(double(passoEm(x, of_.est.px, of_.est.p.compassos)), antes, depois);
  (*pts)[i][1] = valorEm(y);
  avisar();
}

void GestoPista::soltar() {
  if (!ativo_) return;
  ativo_ = false;
  terminar();
}

void GestoPista::terminar() {
  if (Faixa* f = of_.faixa(faixa_); f && f->autos) {
    auto& l = *f->autos;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& k) { return k.first == chave_ && k.second.empty(); }),
            l.end());
  }
  of_.historia.empurrar(std::move(foto_));
  of_.agendarAutoSalvar();
}

}  // namespace velmo::oficina
