#include "oficina/vivo.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "oficina/arranjo.h"
#include "oficina/oficina.h"
#include "oficina/transporte.h"

namespace velmo::oficina {

namespace {

const Clipe* slotPorId(const Faixa& f, const std::string& id) {
  if (!f.vivo) return nullptr;
  for (const auto& s : *f.vivo)
    if (s && s->id == id) return &*s;
  return nullptr;
}

// Algum clipe do arranjo ainda sem slot de mesmo material na sua faixa?
bool faltaNoVivo(const Projeto& p) {
  for (const Faixa& f : p.faixas) {
    if (f.clipes.empty()) continue;
    if (f.vivo && f.vivo->size() >= size_t(MAX_SLOTS)) continue;
    std::set<std::string> chaves;
    if (f.vivo)
      for (const auto& s : *f.vivo)
        if (s) chaves.insert(chaveClipe(*s));
    for (const Clipe& c : f.clipes)
      if (!chaves.count(chaveClipe(c))) return true;
  }
  return false;
}

// Cria o motor quando falta; sem saída de áudio avisa e devolve nulo.
MotorOficina* motorOuAviso(Oficina& of) {
  MotorOficina* m = of.garantirAudio();
  if (!m) of.avisoSemSaida();
  return m;
}

// Depois de um lançamento: parado, começa (a corrida do vivo sempre começa no passo 0 e a
// fila entra no primeiro passo); tocando, a grade mostra o que ficou na fila.
void comecarOuMostrar(Oficina& of, MotorOficina& m, bool comecar) {
  if (comecar && !m.foto().tocando) tocar(of);
  else of.redesenhar(Parte::Vivo);
}

}  // namespace

const Clipe* slotEm(const Faixa& f, int i) {
  if (!f.vivo || i < 0 || size_t(i) >= f.vivo->size() || !(*f.vivo)[size_t(i)]) return nullptr;
  return &*(*f.vivo)[size_t(i)];
}

int linhasVivo(const Projeto& p) {
  size_t maior = 0;
  for (const Faixa& f : p.faixas)
    if (f.vivo) maior = std::max(maior, f.vivo->size());
  return std::min(MAX_SLOTS, std::max(4, int(maior) + 1));
}

int trazerDoArranjo(Projeto& p) {
  int feitos = 0;
  for (Faixa& f : p.faixas) {
    if (!f.vivo) f.vivo.emplace();
    auto& vivo = *f.vivo;
    std::set<std::string> chaves;
    for (const auto& s : vivo)
      if (s) chaves.insert(chaveClipe(*s));
    std::vector<const Clipe*> ordem;
    ordem.reserve(f.clipes.size());
    for (const Clipe& c : f.clipes) ordem.push_back(&c);
    std::stable_sort(ordem.begin(), ordem.end(), [](const Clipe* a, const Clipe* b) { return a->ini < b->ini; });
    for (const Clipe* c : ordem) {
      if (vivo.size() >= size_t(MAX_SLOTS)) break;
      if (!chaves.insert(chaveClipe(*c)).second) continue;
      Clipe copia = *c;
      copia.id = novoId("c");
      copia.ini = 0;
      vivo.emplace_back(std::move(copia));
      ++feitos;
    }
  }
  return feitos;
}

std::string nomeSlot(const Faixa& f, const Clipe& c, const Amostras& amostras) {
  switch (f.tipo) {
    case TipoFaixa::Audio: {
      AmostraPtr a = c.amostra ? amostras.por(*c.amostra) : nullptr;
      return a ? a->nome : "áudio";
    }
    case TipoFaixa::Bateria: return "Batida";
    default: return std::to_string(c.notas ? c.notas->size() : 0) + " notas";
  }
}

void alternarVivo(Oficina& of) {
  MotorOficina* m = of.garantirAudio();
  // Sair (ou entrar) tocando para antes; com o ● ligado, o que se tocou vai para o arranjo.
  if (m && m->foto().tocando) parar(of);
  auto& est = of.est;
  est.aoVivo = !est.aoVivo;
  if (m) m->ligarVivo(est.aoVivo);
  of.vivo.assinatura.clear();
  if (est.aoVivo) {
    if (faltaNoVivo(est.p)) of.mudar([](Projeto& p) { trazerDoArranjo(p); }, true, Sujas::nenhuma());
    of.aviso("Ao vivo: clique num clipe para lançar no próximo compasso. Números lançam as cenas. Tab volta ao arranjo.",
             5000);
  }
  of.redesenharTudo();
}

void lancarSlot(Oficina& of, const std::string& fid, std::optional<int> i) {
  if (!of.est.aoVivo) return;
  MotorOficina* m = motorOuAviso(of);
  const Faixa* f = of.faixa(fid);
  if (!m || !f) return;
  m->lancar(*f, i ? slotEm(*f, *i) : nullptr);
  comecarOuMostrar(of, *m, i.has_value());
}

void lancarCena(Oficina& of, int i) {
  if (!of.est.aoVivo) return;
  const auto& fs = of.est.p.faixas;
  if (std::none_of(fs.begin(), fs.end(), [&](const Faixa& f) { return slotEm(f, i) != nullptr; })) return;
  MotorOficina* m = motorOuAviso(of);
  if (!m) return;
  // A cena também para as faixas que não têm nada nesta linha.
  for (const Faixa& f : fs) m->lancar(f, slotEm(f, i));
  comecarOuMostrar(of, *m, true);
}

void pararTodas(Oficina& of) {
  if (!of.est.aoVivo) return;
  MotorOficina* m = motorOuAviso(of);
  if (!m) return;
  for (const Faixa& f : of.est.p.faixas) m->lancar(f, nullptr);
  of.redesenhar(Parte::Vivo);
}

void criarSlot(Oficina& of, const std::string& fid, int i) {
  const Faixa* f = of.faixa(fid);
  if (!f || i < 0 || i >= MAX_SLOTS || slotEm(*f, i)) return;
  if (f->tipo == TipoFaixa::Audio) {
    of.aviso("Áudio entra pelo arranjo: solte ou grave lá, e ao voltar para o Ao vivo ele aparece aqui.", 5000);
    return;
  }
  Clipe novo = clipeNovo(*f, 0, f->tipo == TipoFaixa::Bateria ? 1 : 4);
  const std::string id = novo.id;
  of.mudar([&](Projeto& p) {
    for (Faixa& x : p.faixas) {
      if (x.id != fid) continue;
      if (!x.vivo) x.vivo.emplace();
      if (x.vivo->size() <= size_t(i)) x.vivo->resize(size_t(i) + 1);
      (*x.vivo)[size_t(i)] = std::move(novo);
    }
    of.est.sel.f = fid;
    of.est.sel.c = id;
  });
}

void selecionarSlot(Oficina& of, const std::string& fid, const std::string& id) {
  const Faixa* f = of.faixa(fid);
  if (!f || !slotPorId(*f, id)) return;
  of.est.sel.f = fid;
  of.est.sel.c = id;
  of.redesenhar(Sujas::de(Parte::Vivo).com(Parte::Painel));
}

std::optional<EstadoVivo> estadoVivo(const Oficina& of) {
  if (!of.est.aoVivo || !of.motor()) return std::nullopt;
  return of.motor()->vivo();
}

VistaSlot vistaSlot(const Oficina& of, const Faixa& f, const Clipe& slot, double pos) {
  return vistaSlot(of, estadoVivo(of), f, slot, pos);
}

VistaSlot vistaSlot(const Oficina& of, const std::optional<EstadoVivo>& e, const Faixa& f, const Clipe& slot,
                    double pos) {
  VistaSlot v;
  v.selecionado = of.est.sel.c == slot.id;
  if (!e) return v;
  if (auto it = e->tocando.find(f.id); it != e->tocando.end() && it->second.id == slot.id) {
    v.tocando = true;
    const double ciclo = std::max(1, slot.comp) * 16.0;
    double x = std::fmod(pos - it->second.desde, ciclo);
    if (x < 0) x += ciclo;
    v.progresso = x / ciclo;
  }
  for (const auto& [fid, id] : e->fila)
    if (fid == f.id && id == slot.id) v.naFila = true;
  return v;
}

void atualizarVivo(Oficina& of, double pos) {
  const auto e = estadoVivo(of);
  std::string sig;
  if (e) {
    for (const auto& [fid, t] : e->tocando) sig += fid + ":" + t.id + ";";
    sig += "|";
    for (const auto& [fid, id] : e->fila) sig += fid + ":" + id.value_or("") + ";";
  }
  if (sig != of.vivo.assinatura) {
    of.vivo.assinatura = std::move(sig);
    of.redesenhar(Parte::Vivo);
  }
  of.vista().animarVivo(pos);
}

int vivoParaArranjo(Oficina& of, const std::vector<EstadoVivo::Registro>& log, int fimCasa) {
  const int base = of.est.pos / 16;
  // Por faixa, na ordem da primeira entrada de cada uma.
  std::vector<std::pair<std::string, std::vector<const EstadoVivo::Registro*>>> grupos;
  for (const auto& r : log) {
    auto it = std::find_if(grupos.begin(), grupos.end(), [&](const auto& g) { return g.first == r.fid; });
    if (it == grupos.end()) {
      grupos.push_back({r.fid, {}});
      it = std::prev(grupos.end());
    }
    it->second.push_back(&r);
  }
  Projeto q = of.est.p;
  int feitos = 0, fimMaior = 0;
  for (const auto& [fid, regs] : grupos) {
    auto fit = std::find_if(q.faixas.begin(), q.faixas.end(), [&](const Faixa& f) { return f.id == fid; });
    if (fit == q.faixas.end()) continue;
    Faixa& f = *fit;
    for (size_t k = 0; k < regs.size(); ++k) {
      if (!regs[k]->id) continue;
      const Clipe* slot = slotPorId(f, *regs[k]->id);
      if (!slot) continue;
      const Clipe modelo = *slot;  // `f.clipes` cresce abaixo; o slot fica em `f.vivo`
      const int ini = regs[k]->n / 16;
      const int proxN = k + 1 < regs.size() ? regs[k + 1]->n : fimCasa;
      const int fim = int(std::ceil(proxN / 16.0));
      const int passo = std::max(1, modelo.comp);
      for (int c = ini; c < fim; c += passo) {
        Clipe copia = modelo;
        copia.id = novoId("c");
        copia.ini = base + c;
        copia.comp = std::min(passo, fim - c);
        if (copia.len) copia.len = std::min(*copia.len, copia.comp);
        f.clipes.push_back(copia);
        resolverSobreposicao(f, copia.id, q.bpm);
        ++feitos;
        fimMaior = std::max(fimMaior, base + fim);
      }
    }
  }
  if (!feitos) return 0;
  crescerPara(q, fimMaior);
  of.mudar([&](Projeto& p) { p = std::move(q); }, true, Sujas::nenhuma());
  of.aviso("O que você tocou ao vivo virou " + std::to_string(feitos) + (feitos > 1 ? " clipes" : " clipe") +
               " no arranjo, a partir do compasso " + std::to_string(base + 1) + ". ⌘Z desfaz.",
           6000);
  return feitos;
}

}  // namespace velmo::oficina
