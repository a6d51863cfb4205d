#pragma once
// Projetos na conta: o texto do projeto e cada amostra como arquivos nomeados pelo
// SHA-256 dos bytes. Salvar manda só o que o serviço não tem, em pedaços, tentando
// de novo nas falhas de rede e do servidor; abrir baixa só o que o aparelho não tem
// e confere o hash de cada arquivo. Bloqueia: roda numa thread de trabalho.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "projeto/amostras.h"
#include "projeto/projeto.h"
#include "servico/cliente.h"

namespace velmo::servico {

std::string sha256(std::string_view bytes);
std::string sha256(const Bytes& bytes);
// Texto com cada caractere fora de [A-Za-z0-9-_.~] como %XX (encodeURIComponent).
std::string codificarUri(std::string_view s);

struct AjustesNuvem {
  std::vector<int> pausasMs = {800, 1600};  // antes da 2ª e da 3ª tentativa de um pedaço
  long prazoPedacoMs = 120000;
  uint64_t maxArquivo = 1ull << 30;  // maior download aceito
  long prazoArquivoMs = 600000;
};

// Como `lerResposta`, sem exigir content-type JSON (as rotas da nuvem).
Json lerRespostaSemTipo(const Resposta& r);

Json listar(Cliente& c, const std::atomic<bool>* cancelar = nullptr);
Json apagar(Cliente& c, const std::string& id, const std::atomic<bool>* cancelar = nullptr);

struct Salvo {
  Json listagem;
  std::string nuvemId;
  // Hashes calculados agora (amostra → sha), para guardar na entrada na thread dona.
  std::vector<std::pair<AmostraPtr, std::string>> shasNovos;
  uint64_t enviados = 0;  // bytes mandados
};

// `p.nuvemId` ausente ganha um id novo (o chamador o copia para o projeto aberto).
Salvo salvar(Cliente& c, const Projeto& p, const Amostras& amostras,
             const std::function<void(uint64_t feito, uint64_t total)>& aoAndar = {},
             const std::atomic<bool>* cancelar = nullptr, const AjustesNuvem& aj = {});

struct AmostraAberta {
  std::string id, nome, sha;
  BytesPtr bytes;
};
struct Aberto {
  Projeto projeto;
  std::vector<AmostraAberta> amostras;
  int baixados = 0;  // arquivos que vieram pela rede (o texto do projeto conta)
};

// `jaTem(id, sha)`: os bytes que o aparelho já tem com esse hash, ou nulo.
Aberto abrir(Cliente& c, const std::string& id,
             const std::function<BytesPtr(const std::string& id, const std::string& sha)>& jaTem = {},
             const std::function<void(int i, int n)>& aoAndar = {}, const std::atomic<bool>* cancelar = nullptr,
             const AjustesNuvem& aj = {});

// Tamanho para mostrar: "1.5 GB" ou "0.3 MB".
std::string mb(double bytes);

}  // namespace velmo::servico
