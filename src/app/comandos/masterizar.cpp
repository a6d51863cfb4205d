// velmo masterizar ENTRADA -o SAIDA.wav [--alvo pista|streaming]
#include <iostream>

#include "comando.h"
#include "grafo/buffer_audio.h"
#include "master/arquivo_audio.h"
#include "master/executor_master.h"
#include "motor/wav.h"
#include "oficina/master.h"
#include "projeto/arquivo.h"
#include "projeto/conjuntos.h"

namespace {

using namespace velmo::app;

int masterizar(const Args& args) {
  const Args pos = posicionais(args, {"--alvo"});
  const std::string saida = opcao(args, "-o");
  if (pos.size() != 1 || saida.empty())
    return falha("uso: velmo masterizar ENTRADA -o SAIDA.wav [--alvo pista|streaming]");
  const std::string chave = opcao(args, "--alvo", "pista");
  const auto modo = velmo::deNome<velmo::AlvoMaster>(chave);
  if (!modo) return falha("Alvo desconhecido: " + chave + " (use pista ou streaming).");
  const velmo::oficina::PerfilAlvo* alvo = &velmo::oficina::alvoDe(*modo);

  velmo::master::AudioEstereo a = velmo::master::lerAudio(pos[0]);
  if (a.fs < 4000 || a.fs > 768000)
    return falha("Taxa de amostragem não suportada: " + std::to_string(int(a.fs)) +
                 " Hz (use de 4000 a 768000 Hz).");
  std::cerr << "Velmo Master: ouvindo e masterizando a música…\n";
  velmo::master::TrabalhoMaster t{std::move(a.l), std::move(a.r), a.fs, alvo->lufs, alvo->teto};
  velmo::master::ResultadoMaster res;
  try {
    res = velmo::master::executorMaster().masterizar(std::move(t)).get();
  } catch (const velmo::master::ErroMaster& e) {
    return falha(std::string("O Velmo Master não rodou: ") + e.what());
  }
  // O WAV de 16 bits das exportações (com dither), escrito por inteiro ou não escrito.
  velmo::grafo::BufferAudio buf;
  buf.taxa = a.fs;
  buf.canais.push_back(std::move(res.l));
  buf.canais.push_back(std::move(res.r));
  const velmo::Bytes wav = velmo::wav(buf);
  const std::string erro =
      velmo::escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  if (!erro.empty()) return falha("Não consegui gravar " + saida + ": " + erro);
  std::cerr << "Gravado: " << saida << "\n";
  std::cout << res.relatorio << "\n";
  return 0;
}

Registro r("masterizar", "masterizar ENTRADA -o SAIDA.wav [--alvo pista|streaming]", &masterizar);

}  // namespace
