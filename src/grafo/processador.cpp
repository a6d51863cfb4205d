// O passo do render: aplica as mudanças da thread dona, decide quais nós estão ativos,
// ordena-os e processa um quantum. Não aloca nem trava: toda lista daqui tem a
// capacidade reservada pela thread dona. (A ajudante, com a sua trava para dormir, só
// existe no render offline.)
#include <algorithm>
#include <chrono>
#if defined(__linux__)
#include <pthread.h>
#endif

#include "grafo/interno.h"
#include "grafo/sem_denormais.h"

namespace velmo::grafo {

Processador::Processador(double t, bool rt) : taxa(t), tempoReal(rt) {}
Processador::~Processador() = default;

void Processador::aplicarComandos() {
  Comando* c;
  // Um comando só volta à thread dona depois do quantum em que foi aplicado, quando
  // nenhuma lista daqui aponta mais para o que ele libera.
  while (aplicados.size() < aplicados.capacity() && entrada.tirar(c)) {
    c->aplicar(*this);
    aplicados.push_back(c);
  }
}

void Processador::devolverComandos() {
  size_t i = 0;
  for (; i < aplicados.size(); ++i)
    if (!retorno.empurrar(aplicados[i])) break;
  if (i == aplicados.size()) {
    aplicados.clear();
  } else {
    aplicados.erase(aplicados.begin(), aplicados.begin() + long(i));
  }
}

void Processador::acordar(NoRender* n) {
  n->acordado = true;
  n->dormente.store(false, std::memory_order_relaxed);
  if (!n->naRaiz && raizes.size() < raizes.capacity()) {
    n->naRaiz = true;
    raizes.push_back(n);
  }
}

void Processador::agendar(FonteRender* f) {
  // Inserção ordenada por frame de início; a capacidade foi reservada pela dona.
  if (pendentes.size() >= pendentes.capacity()) return;
  auto it = std::upper_bound(pendentes.begin(), pendentes.end(), f,
                             [](FonteRender* a, FonteRender* b) { return a->frameInicio < b->frameInicio; });
  pendentes.insert(it, f);
}

void Processador::desagendar(FonteRender* f) {
  auto it = std::find(pendentes.begin(), pendentes.end(), f);
  if (it != pendentes.end()) pendentes.erase(it);
}

void Processador::visitar(NoRender* n) {
  if (n->marcaEmitido == geracao || n->visitando) return;
  n->visitando = 1;
  // Uma origem ainda em visita fecha um ciclo sem Delay: como no navegador, a ligação
  // traz o que a origem deu no quantum anterior.
  auto origem = [this](NoRender* o) {
    if (o->visitando) o->guardarSaida = true;
    else visitar(o);
  };
  for (auto& e : n->entradas)
    for (auto& l : e.vivas)
      if (!l.volta) origem(l.origem);
  for (auto* p : n->params)
    for (auto& l : p->vivas) origem(l.origem);
  n->visitando = 0;
  n->marcaEmitido = geracao;
  ordem.push_back({n, Passo::Processar});
}

bool Processador::alcanca(NoRender* de, NoRender* alvo) {
  const uint32_t g = ++geracao;
  bool achou = false;
  pilha.clear();
  for (auto& a : de->seguintes)
    if (a.no->marcaAlcance == gAlcance && a.no->marcaVisita != g) {
      a.no->marcaVisita = g;
      pilha.push_back(a.no);
    }
  while (!pilha.empty()) {
    NoRender* n = pilha.back();
    pilha.pop_back();
    if (n == alvo) achou = true;
    for (auto& a : n->seguintes)
      if (a.no->marcaAlcance == gAlcance && a.no->marcaVisita != g) {
        a.no->marcaVisita = g;
        pilha.push_back(a.no);
      }
  }
  return achou;
}

void Processador::recalcularOrdem() {
  gAlcance = ++geracao;
  // Raízes: fontes tocando e nós com cauda. Os vivos são o fecho delas para frente.
  size_t w = 0;
  for (auto* r : raizes) {
    if (r->acordado && !r->removido) raizes[w++] = r;
    else r->naRaiz = false;
  }
  raizes.resize(w);
  vivos.clear();
  pilha.clear();
  for (auto* r : raizes)
    if (r->marcaAlcance != gAlcance) {
      r->marcaAlcance = gAlcance;
      pilha.push_back(r);
    }
  while (!pilha.empty()) {
    NoRender* n = pilha.back();
    pilha.pop_back();
    vivos.push_back(n);
    for (auto& a : n->seguintes)
      if (a.no->marcaAlcance != gAlcance && !a.no->removido) {
        a.no->marcaAlcance = gAlcance;
        pilha.push_back(a.no);
      }
  }
  // Ligações vivas de cada entrada, a partir das arestas dos vivos.
  for (auto* n : vivos) {
    for (auto& e : n->entradas) e.vivas.clear();
    for (auto* p : n->params) {
      p->vivas.clear();
      p->estavel = false;
    }
  }
  for (auto* s : vivos)
    for (auto& a : s->seguintes) {
      if (a.no->marcaAlcance != gAlcance) continue;
      auto& v = a.param ? a.param->vivas : a.no->entradas[size_t(a.entrada)].vivas;
      if (v.size() < v.capacity()) v.push_back({s, a.saida, false});
    }
  // Um ciclo é quebrado na entrada de cada Delay que o contém: as ligações que voltam
  // ao Delay chegam com um quantum de atraso. É o que a implementação de referência
  // faz (o período do ciclo é atraso + 128 frames; a primeira passagem não atrasa a mais).
  atrasos.clear();
  for (auto* n : vivos) {
    if (!n->atraso) continue;
    n->emCiclo = alcanca(n, n);
    const uint32_t g = geracao;  // marcaVisita == g: alcançáveis a partir do Delay
    for (auto& e : n->entradas)
      for (auto& l : e.vivas) l.volta = n->emCiclo && l.origem->marcaVisita == g;
    if (n->emCiclo && atrasos.size() < atrasos.capacity()) atrasos.push_back(n);
  }
  ++geracao;
  ordem.clear();
  for (auto* n : vivos) n->guardarSaida = false;
  // A ordem nasce do destino, puxando as entradas, como no navegador: é ela que decide
  // qual ligação de um ciclo sem Delay chega com um quantum de atraso.
  if (destino && destino->marcaAlcance == gAlcance) visitar(destino);
  for (auto* n : vivos) visitar(n);
  // Como a referência, que puxa o grafo a partir do destino: um nó vivo que não chega a
  // ele — ou só chega pelos parâmetros de uma fonte que ainda não começou (um LFO na
  // frequência de um oscilador tardio) — não é processado, e o estado dele (fase, linha
  // do tempo, envelope) não anda até ser puxado. Das fontes retidas só o fim é visto.
  const uint32_t puxado = ++geracao;
  for (bool mudou = true; mudou;) {
    mudou = false;
    for (size_t i = ordem.size(); i-- > 0;) {
      NoRender* n = ordem[i].no;
      if (n->marcaVisita == puxado) continue;
      // (O Analyser é puxado sozinho, como na referência: o medidor que só lê.)
      bool p = n == destino || n->puxadoSempre;
      for (size_t k = 0; k < n->seguintes.size() && !p; ++k) {
        const Aresta& a = n->seguintes[k];
        p = a.no->marcaAlcance == gAlcance && a.no->marcaVisita == puxado && !(a.param && a.no->fonte && !a.no->acordado);
      }
      if (p) {
        n->marcaVisita = puxado;
        mudou = true;
      }
    }
  }
  retidas.clear();
  size_t mantidos = 0;
  for (size_t i = 0; i < ordem.size(); ++i) {
    NoRender* n = ordem[i].no;
    if (n->marcaVisita == puxado) ordem[mantidos++] = ordem[i];
    else if (n->fonte && retidas.size() < retidas.capacity()) retidas.push_back(static_cast<FonteRender*>(n));
  }
  ordem.resize(mantidos);
  // As entradas dos puxados só ficam com origens puxadas (a de um parâmetro de fonte
  // parada pode não ser): ninguém lê a saída de um nó que não foi processado.
  if (!retidas.empty() || mantidos < vivos.size())
    for (auto& p : ordem) {
      auto filtrar = [&](std::vector<Ligacao>& v) {
        v.erase(std::remove_if(v.begin(), v.end(), [&](const Ligacao& l) { return l.origem->marcaVisita != puxado; }),
                v.end());
      };
      for (auto& e : p.no->entradas) filtrar(e.vivas);
      for (auto* q : p.no->params) filtrar(q->vivas);
    }
  refazer = false;
}

int canaisCalculados(const NoRender& n, int maxLigacoes) {
  switch (n.modo) {
    case ModoContagem::Max: return std::max(1, maxLigacoes);
    case ModoContagem::MaxLimitado: return std::clamp(maxLigacoes, 1, n.canais);
    default: return n.canais;
  }
}

void Processador::misturarEntrada(NoRender* n, EntradaRender& e) {
  int maxc = 0, ativos = 0;
  const Barramento* unico = nullptr;
  for (auto& l : e.vivas) {
    NoRender* s = l.origem;
    if (l.volta) continue;
    const Barramento& b = s->saidas[size_t(l.saida)];
    // (Juntador sem ligação que conte: o navegador desliga a saída, os canais não contam.)
    const bool desligado = s->acordadoLigado && s->entradasLigadas <= s->entradasTerminadas;
    if (!desligado || !b.silencio) maxc = std::max(maxc, b.canais);
    if (!b.silencio) {
      ++ativos;
      unico = &b;
    }
  }
  const bool comVolta = n->emCiclo && &e == &n->entradas[0] && !n->volta.silencio;
  if (comVolta) {
    maxc = std::max(maxc, n->volta.canais);
    ++ativos;
    unico = &n->volta;
  }
  const int c = std::min(canaisCalculados(*n, maxc), e.bus.capacidade);
  if (ativos == 0) {
    e.bus.zerar(c);
    return;
  }
  if (ativos == 1 && unico->canais == c) {
    e.bus.canais = c;
    for (int k = 0; k < c; ++k) e.bus.dados[k] = unico->dados[k];
    e.bus.silencio = false;
    return;
  }
  // A primeira ligação com os mesmos canais entra por cópia (somada a +0, como se o
  // barramento tivesse sido zerado: −0 vira +0), as outras somam.
  const Barramento* primeira = nullptr;
  for (auto& l : e.vivas) {
    if (l.volta) continue;
    const Barramento& b = l.origem->saidas[size_t(l.saida)];
    if (!b.silencio) {
      if (b.canais == c) primeira = &b;
      break;
    }
  }
  if (primeira) {
    e.bus.canais = c;
    e.bus.usarProprio();
    for (int k = 0; k < c; ++k) {
      float* d = e.bus.proprio[k];
      const float* x = primeira->dados[k];
      for (int i = 0; i < QUANTUM; ++i) d[i] = x[i] + 0.0f;
    }
  } else {
    e.bus.zerar(c);
  }
  for (auto& l : e.vivas) {
    if (l.volta) continue;
    const Barramento& b = l.origem->saidas[size_t(l.saida)];
    if (!b.silencio && &b != primeira) misturarCanais(b, e.bus, n->interp);
  }
  if (comVolta) misturarCanais(n->volta, e.bus, n->interp);
  e.bus.silencio = false;
}

void Processador::misturarParam(ParamRender* p) {
  if (p->vivas.empty()) {
    p->bus.silencio = true;
    return;
  }
  bool algum = false;
  for (auto& l : p->vivas) {
    const Barramento& b = l.origem->saidas[size_t(l.saida)];
    if (b.silencio) continue;
    if (!algum) p->bus.zerar(1);
    algum = true;
    misturarCanais(b, p->bus, Interpretacao::AltoFalantes);
  }
  if (!algum) p->bus.zerar(1);
  p->bus.silencio = !algum;
}

void Processador::processarNo(NoRender* n, uint64_t f) {
  for (auto& e : n->entradas) misturarEntrada(n, e);
  // Uma fonte que ainda não começou (viva por uma entrada num parâmetro) não calcula os
  // parâmetros: a linha do tempo dela só começa a valer no quantum do início.
  const bool parada = n->fonte && static_cast<FonteRender*>(n)->frameInicio >= f + QUANTUM;
  if (!parada)
    for (auto* p : n->params)
      if (!p->estavel) p->calcular(*this, f);
  n->processar(*this, f);
  if (n->guardarSaida)
    for (auto& s : n->saidas) {
      if (s.silencio) continue;
      for (int c = 0; c < s.canais; ++c)
        if (s.dados[c] != s.proprio[c]) std::memcpy(s.proprio[c], s.dados[c], sizeof(float) * QUANTUM);
      s.usarProprio();
    }
}

// Depois do quantum, na ordem de processamento: atividade do nó e fim das fontes.
void Processador::posProcessar(NoRender* n, uint64_t f) {
  bool quieto = n->entradasSilenciosas();
  if (quieto)
    for (auto& s : n->saidas)
      if (!s.silencio) { quieto = false; break; }
  if (!quieto) {
    if (!n->acordado) acordar(n);
  } else if (n->acordado && !n->fonte && !(n->acordadoLigado && n->entradasLigadas > n->entradasTerminadas)) {
    n->acordado = false;
    n->dormente.store(true, std::memory_order_relaxed);
    refazer = true;
  }
  if (n->fonte) {
    auto* s = static_cast<FonteRender*>(n);
    if (!s->terminada && s->frameFim <= f + QUANTUM) {
      s->terminada = true;
      s->acordado = false;
      s->dormente.store(true, std::memory_order_relaxed);
      s->terminouAtomico.store(true, std::memory_order_release);
      refazer = true;
      // Como o navegador, a fonte que acaba deixa de contar como ligação de quem a recebe.
      for (auto& a : s->seguintes)
        if (!a.param && a.no->contaLigacoes) a.no->entradasTerminadas++;
      if (!terminadas.empurrar(s) && terminadasAtraso.size() < terminadasAtraso.capacity())
        terminadasAtraso.push_back(s);
    }
  }
}

void Processador::quantum(float* const* saida, int canaisSaida) {
  aplicarComandos();
  const uint64_t f = frame.load(std::memory_order_relaxed);
  // Fontes que começam neste quantum.
  size_t k = 0;
  while (k < pendentes.size() && pendentes[k]->frameInicio < f + QUANTUM) {
    FonteRender* s = pendentes[k++];
    s->agendada = false;
    if (!s->removido && !s->terminada) {
      acordar(s);
      refazer = true;
    }
  }
  if (k) pendentes.erase(pendentes.begin(), pendentes.begin() + long(k));
  if (refazer) {
    recalcularOrdem();
    if (ajudante) dividir();
  }

  if (ajudante && !ramos.empty()) {
    processarDividido(f);
  } else {
    for (auto& p : ordem) processarNo(p.no, f);
  }
  for (auto& p : ordem) posProcessar(p.no, f);
  for (auto* r : retidas)
    if (!r->terminada && r->frameFim <= f + QUANTUM) posProcessar(r, f);
  // Ligações de volta dos ciclos: guardadas para o próximo quantum.
  for (auto* d : atrasos) {
    int maxc = 1;
    bool algum = false;
    for (auto& l : d->entradas[0].vivas)
      if (l.volta) {
        const Barramento& b = l.origem->saidas[size_t(l.saida)];
        maxc = std::max(maxc, b.canais);
        algum |= !b.silencio;
      }
    if (!algum) {
      d->volta.silencio = true;
      continue;
    }
    d->volta.zerar(std::min(maxc, d->volta.capacidade));
    for (auto& l : d->entradas[0].vivas)
      if (l.volta && !l.origem->saidas[size_t(l.saida)].silencio)
        misturarCanais(l.origem->saidas[size_t(l.saida)], d->volta, Interpretacao::Discreta);
    d->volta.silencio = false;
  }
  // Saída: a entrada do destino, com os canais do destino.
  NoRender* d = destino;
  const Barramento* b = nullptr;
  if (d && d->marcaAlcance == gAlcance) b = &d->entradas[0].bus;
  for (int c = 0; c < canaisSaida; ++c) {
    if (b && !b->silencio && c < b->canais) std::memcpy(saida[c], b->dados[c], sizeof(float) * QUANTUM);
    else std::memset(saida[c], 0, sizeof(float) * QUANTUM);
  }
  while (!terminadasAtraso.empty() && terminadas.empurrar(terminadasAtraso.back())) terminadasAtraso.pop_back();
  frame.store(f + QUANTUM, std::memory_order_release);
  devolverComandos();
}

void Processador::desfazerDivisao() {
  for (auto* n : nosRamos) n->ramo = -1;
  nosRamos.clear();
  ramos.clear();
  ramosLado[0].clear();
  ramosLado[1].clear();
}

// Junção: o nó vivo com mais ligações na entrada 0. Cada origem dela cujo fecho para
// trás só alimenta o próprio fecho e a junção é um ramo independente.
void Processador::dividir() {
  desfazerDivisao();
  NoRender* juncao = nullptr;
  size_t maior = 0;
  for (auto& p : ordem) {
    NoRender* n = p.no;
    if (n->entradas.empty() || n->emCiclo) continue;
    if (n->entradas[0].vivas.size() > maior) {
      maior = n->entradas[0].vivas.size();
      juncao = n;
    }
  }
  if (!juncao || maior < 4) return;
  for (auto& l : juncao->entradas[0].vivas) {
    NoRender* raiz = l.origem;
    if (l.volta || raiz->ramo >= 0 || raiz == juncao) continue;
    // Fecho para trás (entradas e parâmetros vivos).
    const uint32_t g = ++geracao;
    bool privado = true;
    fecho.clear();
    pilha.clear();
    raiz->marcaVisita = g;
    pilha.push_back(raiz);
    while (!pilha.empty() && privado) {
      NoRender* n = pilha.back();
      pilha.pop_back();
      if (n == destino || n->emCiclo || n->ramo >= 0 || fecho.size() >= fecho.capacity()) {
        privado = false;
        break;
      }
      fecho.push_back(n);
      auto empilhar = [&](NoRender* o) {
        if (o->marcaVisita == g) return;
        o->marcaVisita = g;
        if (pilha.size() < pilha.capacity()) pilha.push_back(o);
        else privado = false;
      };
      for (auto& e : n->entradas)
        for (auto& x : e.vivas) empilhar(x.origem);
      for (auto* p : n->params)
        for (auto& x : p->vivas) empilhar(x.origem);
    }
    // Privado: toda aresta viva que sai do fecho fica nele ou vai à entrada 0 da junção.
    for (size_t k = 0; privado && k < fecho.size(); ++k)
      for (auto& a : fecho[k]->seguintes) {
        if (a.no->marcaAlcance != gAlcance) continue;
        if (a.no == juncao ? (!a.param && a.entrada == 0) : a.no->marcaVisita == g) continue;
        privado = false;
        break;
      }
    if (!privado || ramos.size() >= ramos.capacity()) continue;
    if (raiz->lado < 0) raiz->lado = int8_t(alternador++ & 1);
    const int32_t id = int32_t(ramos.size());
    ramos.push_back({0, uint32_t(fecho.size()), raiz->lado});
    for (auto* n : fecho) n->ramo = id;
  }
  if (ramos.size() < 4) {
    for (auto& p : ordem) p.no->ramo = -1;
    ramos.clear();
    return;
  }
  // Cada ramo contíguo em `nosRamos`, na ordem de `ordem`.
  uint32_t ini = 0;
  cursorRamo.clear();
  for (auto& r : ramos) {
    const uint32_t tam = r.fim;
    r.ini = ini;
    r.fim = ini + tam;
    cursorRamo.push_back(ini);
    ini += tam;
  }
  nosRamos.resize(ini);
  for (size_t i = 0; i < ordem.size(); ++i) {
    NoRender* n = ordem[i].no;
    if (n == juncao) indiceJuncao = i;
    if (n->ramo >= 0) nosRamos[cursorRamo[size_t(n->ramo)]++] = n;
  }
  for (auto& r : ramos) ramosLado[r.lado].push_back(r);
}

namespace {
constexpr uint64_t vezDe(uint32_t vez, uint32_t tam, uint32_t prox) {
  return (uint64_t(vez & 0xffffff) << 40) | (uint64_t(tam & 0xfffff) << 20) | (prox & 0xfffff);
}
}  // namespace

// Cada thread faz os ramos do seu lado e depois os que restarem do outro; a vez de cada
// lado reparte os ramos sem trava.
void Processador::fazerRamos(int lado) {
  const uint32_t vez = uint32_t(vezRamos[lado].load(std::memory_order_acquire) >> 40);
  for (int k = 0; k < 2; ++k) {
    const int s = k == 0 ? lado : 1 - lado;
    for (;;) {
      uint64_t v = vezRamos[s].load(std::memory_order_acquire);
      if (uint32_t(v >> 40) != vez) return;
      const uint32_t tam = uint32_t(v >> 20) & 0xfffff, i = uint32_t(v) & 0xfffff;
      if (i >= tam) break;
      if (!vezRamos[s].compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) continue;
      const uint64_t f = frameRamos.load(std::memory_order_relaxed);
      const Ramo& r = ramosLado[s][i];
      for (uint32_t j = r.ini; j < r.fim; ++j) processarNo(nosRamos[j], f);
      ramosFeitos[lado].n.store(ramosFeitos[lado].n.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
  }
}

void Processador::processarDividido(uint64_t f) {
  const uint32_t vez = ++vezAtual;
  frameRamos.store(f, std::memory_order_relaxed);
  for (int s = 0; s < 2; ++s) vezRamos[s].store(vezDe(vez, uint32_t(ramosLado[s].size()), 0), std::memory_order_release);
  ajudante->pedir(*this);
  // Nós fora de ramo antes da junção (independentes dos ramos), depois os ramos.
  size_t i = 0;
  for (; i < indiceJuncao; ++i)
    if (ordem[i].no->ramo < 0) processarNo(ordem[i].no, f);
  fazerRamos(0);
  const uint32_t total = uint32_t(ramos.size());
  EsperaAtiva esperar;
  while (ramosFeitos[0].n.load(std::memory_order_acquire) + ramosFeitos[1].n.load(std::memory_order_acquire) <
         ramosAntes + total)
    esperar();
  ramosAntes += total;
  // Vez fechada: quem chegar atrasado não pega mais nada deste quantum.
  for (int s = 0; s < 2; ++s) vezRamos[s].store(vezDe(vez, 0, 0), std::memory_order_release);
  for (; i < ordem.size(); ++i)
    if (ordem[i].no->ramo < 0) processarNo(ordem[i].no, f);
}

Ajudante::Ajudante() { t_ = std::thread([this] { laco(); }); }
Ajudante::~Ajudante() { parar(); }

void Ajudante::parar() {
  {
    std::lock_guard<std::mutex> g(m_);
    sair_ = true;
  }
  cv_.notify_one();
  if (t_.joinable()) t_.join();
}

namespace {
std::atomic<int> ajudantesVivas{0};
}

// Uma ajudante por par de núcleos no processo: dois renders ao mesmo tempo com espera
// ativa em núcleos de menos seriam mais lentos que em série.
std::shared_ptr<Ajudante> Ajudante::criarSeUtil() {
  const int nucleos = int(std::thread::hardware_concurrency());
  if (nucleos < 2) return nullptr;
  if (ajudantesVivas.fetch_add(1) >= nucleos / 2) {
    ajudantesVivas.fetch_sub(1);
    return nullptr;
  }
  return std::shared_ptr<Ajudante>(new Ajudante, [](Ajudante* a) {
    delete a;
    ajudantesVivas.fetch_sub(1);
  });
}

// Quem mudou `pedido_` ou `sinal_` (seq_cst) e a ajudante, que marca que vai dormir e
// relê os dois sob a trava: ou ela vê o valor novo, ou nós vemos a marca e a acordamos.
void Ajudante::acordarSeDormindo() {
  if (dormindo_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> g(m_);
    cv_.notify_one();
  }
}

void Ajudante::cutucar() {
  fundoTalvez_.store(true, std::memory_order_release);
  sinal_.fetch_add(1, std::memory_order_seq_cst);
  acordarSeDormindo();
}

void Ajudante::pedir(Processador& m) {
  proc_.store(&m, std::memory_order_relaxed);
  pedido_.fetch_add(1, std::memory_order_seq_cst);
  acordarSeDormindo();
}

void Ajudante::registrar(TrabalhoDeFundo* t) {
  {
    std::lock_guard<std::mutex> g(mFundo_);
    fundo_.push_back(t);
  }
  cutucar();
}

void Ajudante::remover(TrabalhoDeFundo* t) {
  std::lock_guard<std::mutex> g(mFundo_);
  fundo_.erase(std::remove(fundo_.begin(), fundo_.end(), t), fundo_.end());
}

void Ajudante::laco() {
  SemDenormais semDenormais;
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "velmo-ajudante");
#endif
  uint64_t atendido = 0;
  auto ocioso = std::chrono::steady_clock::now();
  for (int giro = 0;; ++giro) {
    const uint64_t sinal = sinal_.load(std::memory_order_acquire);
    const uint64_t p = pedido_.load(std::memory_order_acquire);
    if (p != atendido) {
      proc_.load(std::memory_order_relaxed)->fazerRamos(1);
      atendido = p;
      ocioso = std::chrono::steady_clock::now();
      continue;
    }
    // Trabalho de fundo só enquanto houver: sem ele, a espera não toca em trava.
    bool fez = false;
    if (fundoTalvez_.load(std::memory_order_acquire)) {
      fundoTalvez_.store(false, std::memory_order_relaxed);
      std::lock_guard<std::mutex> g(mFundo_);
      for (auto* t : fundo_)
        if (t->passo()) {
          fez = true;
          fundoTalvez_.store(true, std::memory_order_relaxed);
          break;
        }
    }
    if (fez) {
      ocioso = std::chrono::steady_clock::now();
      continue;
    }
    pausaCpu();
    if ((giro & 63) == 0) std::this_thread::yield();  // sem custo se ninguém mais quer o núcleo
    if ((giro & 255) != 0) continue;
    // Sem trabalho por 2 ms (fim do render, uma suspensão longa): dorme até um pedido ou
    // um trabalho de fundo novo.
    std::unique_lock<std::mutex> lk(m_);
    if (sair_) return;
    if (std::chrono::steady_clock::now() - ocioso < std::chrono::milliseconds(2)) continue;
    dormindo_.store(true, std::memory_order_seq_cst);
    cv_.wait(lk, [&] {
      return sair_ || pedido_.load() != atendido || sinal_.load() != sinal;
    });
    dormindo_.store(false, std::memory_order_relaxed);
    if (sair_) return;
    ocioso = std::chrono::steady_clock::now();
  }
}

// ---------------------------------------------------------------------------------------
// Regras de canais ("speakers" e "discrete").
void misturarCanais(const Barramento& o, Barramento& d, Interpretacao interp) {
  const int ci = o.canais, co = d.canais;
  auto soma = [](float* dst, const float* src, float g) {
    if (g == 1.0f)
      for (int i = 0; i < QUANTUM; ++i) dst[i] += src[i];
    else
      for (int i = 0; i < QUANTUM; ++i) dst[i] += g * src[i];
  };
  if (ci == co) {
    for (int c = 0; c < co; ++c) soma(d.proprio[c], o.dados[c], 1.0f);
    return;
  }
  if (interp == Interpretacao::AltoFalantes) {
    const float r = 0.7071067811865476f;
    if (ci == 1 && (co == 2 || co == 4)) {
      soma(d.proprio[0], o.dados[0], 1);
      soma(d.proprio[1], o.dados[0], 1);
      return;
    }
    if (ci == 1 && co == 6) { soma(d.proprio[2], o.dados[0], 1); return; }
    if ((ci == 2 && co == 4) || (ci == 2 && co == 6)) {
      soma(d.proprio[0], o.dados[0], 1);
      soma(d.proprio[1], o.dados[1], 1);
      return;
    }
    if (ci == 4 && co == 6) {
      soma(d.proprio[0], o.dados[0], 1);
      soma(d.proprio[1], o.dados[1], 1);
      soma(d.proprio[4], o.dados[2], 1);
      soma(d.proprio[5], o.dados[3], 1);
      return;
    }
    if (co == 1 && ci == 2) {
      float* x = d.proprio[0];
      for (int i = 0; i < QUANTUM; ++i) x[i] += 0.5f * (o.dados[0][i] + o.dados[1][i]);
      return;
    }
    if (co == 1 && ci == 4) {
      float* x = d.proprio[0];
      for (int i = 0; i < QUANTUM; ++i)
        x[i] += 0.25f * (o.dados[0][i] + o.dados[1][i] + o.dados[2][i] + o.dados[3][i]);
      return;
    }
    if (co == 1 && ci == 6) {
      float* x = d.proprio[0];
      for (int i = 0; i < QUANTUM; ++i)
        x[i] += r * (o.dados[0][i] + o.dados[1][i]) + o.dados[2][i] + 0.5f * (o.dados[4][i] + o.dados[5][i]);
      return;
    }
    if (co == 2 && ci == 4) {
      for (int i = 0; i < QUANTUM; ++i) {
        d.proprio[0][i] += 0.5f * (o.dados[0][i] + o.dados[2][i]);
        d.proprio[1][i] += 0.5f * (o.dados[1][i] + o.dados[3][i]);
      }
      return;
    }
    if (co == 2 && ci == 6) {
      for (int i = 0; i < QUANTUM; ++i) {
        d.proprio[0][i] += o.dados[0][i] + r * (o.dados[2][i] + o.dados[4][i]);
        d.proprio[1][i] += o.dados[1][i] + r * (o.dados[2][i] + o.dados[5][i]);
      }
      return;
    }
    if (co == 4 && ci == 6) {
      for (int i = 0; i < QUANTUM; ++i) {
        d.proprio[0][i] += o.dados[0][i] + r * o.dados[2][i];
        d.proprio[1][i] += o.dados[1][i] + r * o.dados[2][i];
        d.proprio[2][i] += o.dados[4][i];
        d.proprio[3][i] += o.dados[5][i];
      }
      return;
    }
  }
  // Discreta (e combinações sem regra): canal a canal, o que sobra fica em silêncio.
  const int n = std::min(ci, co);
  for (int c = 0; c < n; ++c) soma(d.proprio[c], o.dados[c], 1.0f);
}

}  // namespace velmo::grafo
