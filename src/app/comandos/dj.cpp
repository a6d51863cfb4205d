// velmo dj ENTRADA -o PASTA [--formatos wav,aiff,flac,mp3] [--alvo pista|streaming]
#include <atomic>
#include <csignal>
#include <iostream>

#include "comando.h"
#include "motor/render.h"
#include "oficina/pasta_dj.h"
#include "sistema/motor_ligado.h"

namespace velmo::app {
namespace {

std::atomic<bool> interrompido{false};
extern "C" void aoInterromper(int) { interrompido = true; }

int djCmd(const Args& a) {
  const auto pos = posicionais(a, {"-o", "--formatos", "--alvo"});
  const std::string pasta = opcao(a, "-o");
  if (pos.size() != 1 || pasta.empty())
    return falha("uso: velmo dj ENTRADA -o PASTA [--formatos wav,aiff,flac,mp3] [--alvo pista|streaming]");
  std::vector<FormatoAudio> formatos;
  const std::string lista = opcao(a, "--formatos", "wav");
  size_t i = 0;
  while (i <= lista.size()) {
    const size_t fim = std::min(lista.find(',', i), lista.size());
    const std::string nome = lista.substr(i, fim - i);
    const auto f = deNome<FormatoAudio>(nome);
    if (!f) return falha("Formato desconhecido: \"" + nome + "\" (use " + nomesAceitos<FormatoAudio>() + ").");
    formatos.push_back(*f);
    i = fim + 1;
  }
  std::optional<AlvoMaster> alvo;
  if (temOpcao(a, "--alvo")) {
    alvo = deNome<AlvoMaster>(opcao(a, "--alvo"));
    if (!alvo) return falha("Alvo desconhecido: " + opcao(a, "--alvo") + " (use pista ou streaming).");
  }

  ProjetoCarregado c;
  try {
    c = carregarEntrada(pos[0]);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
  // --alvo masteriza nesse alvo; sem ele vale a chave do projeto.
  if (alvo) c.projeto.master = Master{true, *alvo, Json::object()};

  const oficina::TrabalhoRender render = [&c](const oficina::Progresso& prog, const std::atomic<bool>& cancelar) {
    OpcoesRender o;
    o.progresso = prog;
    o.cancelar = &cancelar;
    return renderizar(c.projeto, c.amostras, o);
  };
  std::signal(SIGINT, aoInterromper);
  std::signal(SIGTERM, aoInterromper);
  oficina::ResultadoPastaDj r;
  try {
    std::cerr << (c.projeto.master && c.projeto.master->ligado ? oficina::MSG_MASTERIZANDO : "Gerando a pasta para DJ…")
              << std::endl;
    r = oficina::escreverPastaDj(c.projeto, render, {pasta, formatos, ""}, {}, interrompido);
  } catch (const std::exception& e) {
    if (interrompido) return falha(oficina::MSG_PASTA_CANCELADA);
    return falha(std::string(oficina::MSG_PASTA_FALHOU) + e.what());
  }
  Json cues = Json::array();
  for (const CueDj& q : r.faixa.hotCues) cues.push_back({{"hot", q.hot}, {"ms", q.ms}, {"nome", q.nome}});
  Json j = {{"audios", r.audios},
            {"rekordbox", r.rekordbox},
            {"traktor", r.traktor},
            {"titulo", r.faixa.titulo},
            {"bpm", r.faixa.bpm},
            {"tom", r.faixa.tom},
            {"camelot", r.faixa.camelot},
            {"duracao", r.faixa.duracao},
            {"hotCues", cues},
            {"memoria", r.faixa.memoriaMs}};
  if (r.info)
    j["master"] = {{"lufs", r.info->depois.lufs}, {"picoReal", r.info->depois.picoReal}};
  std::cout << j.dump(2) << "\n";
  return 0;
}

Registro r("dj", "dj ENTRADA -o PASTA [--formatos wav,aiff,flac,mp3] [--alvo pista|streaming]   pasta para DJ",
           &djCmd);

}  // namespace
}  // namespace velmo::app
