/*
 * Fetches the "Sons Velmo" library from public routes that skip the account key:
 * carregarBiblioteca returns the index only when it is an object with a "sons" array, and
 * arquivoDoSom downloads one file named by that index. Both block, accept the cancel flag and
 * report every failure as ErroCliente.
 */
#include "servico/sons.h"

#include "servico/nuvem.h"

namespace velmo::servico {

Json carregarBiblioteca(Cliente& c, const std::atomic<bool>* cancelar) {
  Opcoes o;
  o.comChave = false;
  o.cancelar = cancelar;
  Resposta r = c.pedirApi("/daw-sons/biblioteca.json", o);
  // The message is the network failure text, or "erro N" for a non-2xx status.
  if (!r.ok()) throw ErroCliente(r.falha != FalhaRede::Nenhuma ? textoFalha(r.falha) : "erro " + std::to_string(r.status));
  Json j = Json::parse(r.corpo, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("sons") || !j["sons"].is_array())
    throw ErroCliente("biblioteca ilegível");
  return j;
}

Bytes arquivoDoSom(Cliente& c, const std::string& arquivo, const std::atomic<bool>* cancelar) {
  std::string caminho;
  size_t i = 0;
  // Each segment between slashes is escaped separately so '/' stays a path separator: "kits/Bumbo
  // 1.wav" becomes "kits/Bumbo%201.wav". A leading '/' adds nothing, since no separator is added
  // while caminho is empty, and a trailing '/' is kept.
  while (i <= arquivo.size()) {
    size_t b = arquivo.find('/', i);
    if (b == std::string::npos) b = arquivo.size();
    if (!caminho.empty()) caminho += "/";
    caminho += codificarUri(arquivo.substr(i, b - i));
    i = b + 1;
  }
  Opcoes o;
  o.comChave = false;
  o.cancelar = cancelar;
  // Sound files may be up to 256 MiB, more than the default 64 MiB response limit.
  o.maxResposta = 256u << 20;
  Resposta r = c.pedirApi("/daw-sons/" + caminho, o);
  // Any failure, including a cancel, gives the same message.
  if (!r.ok()) throw ErroCliente("som não encontrado");
  return Bytes(r.corpo.begin(), r.corpo.end());
}

}  // namespace velmo::servico
