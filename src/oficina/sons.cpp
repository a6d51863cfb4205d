#include "oficina/sons.h"

#include <cmath>

#include "oficina/arranjo.h"
#include "oficina/conta.h"
#include "oficina/oficina.h"
#include "servico/sons.h"

namespace velmo::oficina {

const Json* somDoArquivo(const EstadoSons& s, const std::string& arquivo) {
  if (!s.bib.is_object() || !s.bib.contains("sons")) return nullptr;
  for (auto& x : s.bib["sons"])
    if (x.is_object() && x.value("arquivo", "") == arquivo) return &x;
  return nullptr;
}

int compassoDoSom(const Projeto& p, const Json& som, int pos, const AlvoSom& alvo) {
  if (alvo.faixa && alvo.compasso) return std::max(0, *alvo.compasso);
  int cursor = pos / PASSOS;
  std::string nome = som.value("nome", "");
  if (nome.find("Riser") == std::string::npos && nome.find("Varredura") == std::string::npos) return cursor;
  double seg = som.contains("seg") && som["seg"].is_number() ? som["seg"].get<double>() : 0;
  int n = static_cast<int>(std::floor(seg * p.bpm / 240 + 0.5));
  const Secao* drop = nullptr;
  for (auto& s : p.secoes)
    if (s.nome == "Drop" && s.ini - n >= cursor) {
      drop = &s;
      break;
    }
  if (!drop)
    for (auto& s : p.secoes)
      if (s.nome == "Drop") {
        drop = &s;
        break;
      }
  return drop ? std::max(0, drop->ini - n) : cursor;
}

void carregarBiblioteca(Oficina& of, EstadoServico& s, std::function<void()> fim) {
  if (!s.sons.bib.is_null() || s.sons.erro) {
    if (fim) fim();
    return;
  }
  servico::Cliente* c = &s.cliente;
  auto bib = std::make_shared<Json>();
  auto erro = std::make_shared<bool>(false);
  auto t = of.trabalhos().rodar({[c, bib, erro](Trabalho& t) {
                                   try {
                                     *bib = servico::carregarBiblioteca(*c, &t.sinalCancelar());
                                   } catch (const servico::ErroCliente&) {
                                     *erro = true;
                                   }
                                 },
                                 {},
                                 [&s, bib, erro, fim](Trabalho&) {
                                   if (*erro)
                                     s.sons.erro = true;
                                   else
                                     s.sons.bib = *bib;
                                   if (fim) fim();
                                 }});
  s.pedidos.push_back(t);
}

namespace {

Faixa* porId(Projeto& p, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (auto& f : p.faixas)
    if (f.id == *id) return &f;
  return nullptr;
}

// Põe o som baixado no projeto (na thread da interface).
void colocar(Oficina& of, const Json& som, const AlvoSom& alvo, AmostraPtr base) {
  auto amostraNova = [&] {
    auto a = std::make_shared<Amostra>(*base);
    a->id = novoId("a");
    return a;
  };
  Faixa* daRaia = porId(of.est.p, alvo.faixa);
  std::optional<std::string> destinoId = alvo.faixa ? alvo.faixa : of.est.sel.f;
  if (som.contains("voz") && som["voz"].is_string()) {
    Faixa* f = porId(of.est.p, destinoId);
    if (!f || f->tipo != TipoFaixa::Bateria) {
      f = nullptr;
      for (auto& x : of.est.p.faixas)
        if (x.tipo == TipoFaixa::Bateria) {
          f = &x;
          break;
        }
    }
    std::string id;
    if (f)
      id = f->id;
    else
      of.mudar([&](Projeto& p) {
        p.faixas.push_back(faixaNova("bateria", static_cast<int>(p.faixas.size())));
        id = p.faixas.back().id;
      });
    std::string voz = alvo.voz.value_or(som["voz"].get<std::string>());
    auto a = amostraNova();
    of.mudar([&](Projeto& p) {
      of.est.amostras.inserir(a);
      Faixa* g = porId(p, id);
      if (!g->som) g->som.emplace();
      if (!g->som->amostras) g->som->amostras.emplace();
      auto& m = *g->som->amostras;
      auto it = std::find_if(m.begin(), m.end(), [&](auto& e) { return e.first == voz; });
      if (it != m.end())
        it->second = a->id;
      else
        m.push_back({voz, a->id});
    });
    return;
  }
  if (som.contains("nota") && som["nota"].is_number()) {
    Faixa* f = porId(of.est.p, destinoId);
    std::string id;
    if (f && f->tipo == TipoFaixa::Sampler)
      id = f->id;
    else
      of.mudar([&](Projeto& p) {
        Faixa nova = faixaNova("sampler", static_cast<int>(p.faixas.size()));
        int bloco = of.est.pos / PASSOS / 4 * 4;
        nova.clipes.push_back(clipeNovo(nova, bloco, 4));
        id = nova.id;
        p.faixas.push_back(std::move(nova));
      });
    auto a = amostraNova();
    double nota = som["nota"].get<double>();
    of.mudar([&](Projeto& p) {
      of.est.amostras.inserir(a);
      Faixa* g = porId(p, id);
      if (!g->som) g->som.emplace();
      g->som->amostra = std::optional<std::string>(a->id);
      g->som->raiz = nota;
    });
    return;
  }
  // Um tiro: toca uma vez, do compasso escolhido, na faixa de áudio da raia ou na
  // primeira faixa de áudio vazia (ou numa nova).
  int compasso = compassoDoSom(of.est.p, som, of.est.pos, alvo);
  double seg = som.contains("seg") && som["seg"].is_number() ? som["seg"].get<double>() : 0;
  int comp = std::max(1, static_cast<int>(std::ceil(seg * of.est.p.bpm / 240 - 1e-9)));
  auto a = amostraNova();
  of.mudar([&](Projeto& p) {
    of.est.amostras.inserir(a);
    Faixa* f = porId(p, daRaia ? std::optional<std::string>(daRaia->id) : std::nullopt);
    if (!f || f->tipo != TipoFaixa::Audio) {
      f = nullptr;
      for (auto& x : p.faixas)
        if (x.tipo == TipoFaixa::Audio && x.clipes.empty()) {
          f = &x;
          break;
        }
    }
    if (!f) {
      p.faixas.push_back(faixaNova("audio", static_cast<int>(p.faixas.size()), Json{{"nome", som.value("nome", "Som")}}));
      f = &p.faixas.back();
    }
    Clipe c;
    c.id = novoId("c");
    c.ini = compasso;
    c.comp = comp;
    c.amostra = a->id;
    c.bpmOrig = p.bpm;
    c.ajustar = false;
    c.repetir = false;
    f->clipes.push_back(c);
    crescerPara(p, c.ini + c.comp, 512);
  });
}

}  // namespace

void usarSom(Oficina& of, EstadoServico& s, const Json& som, const AlvoSom& alvo,
             std::function<void(const std::string&)> fim) {
  std::string arquivo = som.value("arquivo", "");
  Oficina* o = &of;
  auto it = s.sons.cache.find(arquivo);
  if (it != s.sons.cache.end()) {
    colocar(of, som, alvo, it->second);
    if (fim) fim("");
    return;
  }
  servico::Cliente* c = &s.cliente;
  auto decodificar = of.audio().decodificar;
  auto picos = of.audio().picos;
  auto pronto = std::make_shared<AmostraPtr>();
  auto erro = std::make_shared<std::string>();
  std::string nome = som.value("nome", "som") + ".wav";
  auto t = of.trabalhos().rodar(
      {[c, arquivo, nome, decodificar, picos, pronto, erro](Trabalho& t) {
         try {
           auto bytes = std::make_shared<const Bytes>(servico::arquivoDoSom(*c, arquivo, &t.sinalCancelar()));
           auto a = std::make_shared<Amostra>();
           a->nome = nome;
           a->bytes = bytes;
           if (decodificar) {
             Decodificado d = decodificar(*bytes);
             if (!d.buffer) throw servico::ErroCliente(d.erro.empty() ? "som não encontrado" : d.erro);
             a->buffer = d.buffer;
             if (picos) a->picos = picos(*d.buffer);
           }
           *pronto = a;
         } catch (const std::exception& e) {
           *erro = e.what();
         }
       },
       {},
       [o, &s, som, alvo, arquivo, pronto, erro, fim](Trabalho&) {
         if (!*pronto) {
           if (fim) fim(erro->empty() ? "som não encontrado" : *erro);
           return;
         }
         s.sons.cache[arquivo] = *pronto;
         colocar(*o, som, alvo, *pronto);
         if (fim) fim("");
       }});
  s.pedidos.push_back(t);
}

}  // namespace velmo::oficina
