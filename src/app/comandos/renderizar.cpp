// velmo renderizar: o projeto (ou a demo) em WAV, pelo mesmo motor do tocar.
#include <chrono>
#include <cstdint>
#include <cmath>
#include <iostream>
#include <thread>

#include "comando.h"
#include "sistema/motor_ligado.h"
#include "motor/render.h"
#include "oficina/relogio.h"
#include "oficina/trabalhos.h"
#include "sistema/render_fundo.h"
#include "motor/wav.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

namespace velmo::app {

// Lê ENTRADA (.velmodaw ou "demo") e decodifica as amostras; vazio com a mensagem em `erro`.
bool carregarProjeto(const std::string& entrada, Projeto& p, Amostras& am, std::string& erro);

namespace {

bool inteiro(const std::string& s, int& v) {
  long long n = 0;
  if (!inteiroDe(s, n) || n < INT32_MIN || n > INT32_MAX) return false;
  v = int(n);
  return true;
}

int renderizarCmd(const Args& a) {
  auto pos = posicionais(a, {"--ini", "--fim", "--taxa"});
  std::string saida = opcao(a, "-o");
  if (pos.size() != 1 || saida.empty())
    return falha("uso: velmo renderizar ENTRADA -o SAIDA.wav [--ini N] [--fim N] [--taxa HZ] [--cauda]");
  Projeto p;
  Amostras am;
  std::string erro;
  if (!carregarProjeto(pos[0], p, am, erro)) return falha(erro);

  OpcoesRender o;
  if (temOpcao(a, "--ini") && !inteiro(opcao(a, "--ini"), o.ini)) return falha("--ini precisa de um número de compasso.");
  int fim = p.compassos;
  if (temOpcao(a, "--fim") && !inteiro(opcao(a, "--fim"), fim)) return falha("--fim precisa de um número de compasso.");
  o.fim = fim;
  if (temOpcao(a, "--taxa")) {
    int taxa;
    if (!inteiro(opcao(a, "--taxa"), taxa)) return falha("--taxa precisa de um número em Hz.");
    o.taxa = taxa;
  }
  if (o.ini < 0 || fim <= o.ini) return falha("Trecho vazio: --fim precisa ser maior que --ini.");

  const auto t0 = std::chrono::steady_clock::now();
  // O mesmo trabalho de fundo da janela; esta thread faz o papel da interface.
  auto saidaRender = std::make_shared<grafo::BufferPtr>();
  oficina::Tarefa tarefa = sistema::tarefaRender(p, am, o, saidaRender);
  int ultimo = -1;
  tarefa.aoAndar = [&ultimo](oficina::Trabalho& tr) {
    const int pct = int(tr.progresso() * 100);
    if (pct != ultimo) std::cerr << "\rRenderizando... " << pct << "%" << std::flush;
    ultimo = pct;
  };
  std::optional<std::string> fimRender;
  tarefa.aoTerminar = [&fimRender](oficina::Trabalho& tr) { fimRender = tr.erro(); };
  {
    oficina::RelogioFalso relogio;
    oficina::TrabalhosEmThreads trabalhos(relogio);
    trabalhos.rodar(std::move(tarefa));
    while (!fimRender) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      relogio.avancar(20);
    }
  }
  if (!fimRender->empty()) {
    std::cerr << "\n";
    return falha("Não consegui renderizar: " + *fimRender);
  }
  std::cerr << "\rRenderizando... 100%\n";
  grafo::BufferPtr buf = *saidaRender;
  const double seg = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::optional<double> corte;
  if (!temOpcao(a, "--cauda")) corte = segundosCompassos(p, o.ini, fim);
  Bytes b = wav(*buf, corte);
  erro = escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);

  const size_t quadros = (b.size() - 44) / (2 * buf->numCanais());
  Json j = {{"arquivo", saida},
            {"quadros", quadros},
            {"segundos", double(quadros) / o.taxa},
            {"taxa", o.taxa},
            {"tempoRender", seg},
            {"vezesTempoReal", seg > 0 ? buf->duracao() / seg : 0}};
  std::cout << j.dump(2) << "\n";
  return 0;
}

Registro r("renderizar", "renderizar ENTRADA -o SAIDA.wav [--ini N] [--fim N] [--taxa HZ] [--cauda]  o projeto (ou demo) em WAV",
           &renderizarCmd);

}  // namespace

bool carregarProjeto(const std::string& entrada, Projeto& p, Amostras& am, std::string& erro) {
  try {
    ProjetoCarregado c = carregarEntrada(entrada);
    p = std::move(c.projeto);
    am = std::move(c.amostras);
    return true;
  } catch (const ErroProjeto& e) {
    erro = e.what();
    return false;
  }
}

}  // namespace velmo::app
