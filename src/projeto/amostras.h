#pragma once
// O banco de amostras: id → entrada, em ordem de inserção, compartilhado por
// referência entre o espaço de trabalho, o motor e os renders. Os bytes
// codificados ficam uma vez só na memória (nenhuma cópia por desfazer, por
// salvamento automático ou por exportação).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "grafo/buffer_audio.h"
#include "projeto/conjuntos.h"

namespace velmo {

using Bytes = std::vector<uint8_t>;
using BytesPtr = std::shared_ptr<const Bytes>;

// Versões esticadas de uma amostra (chave → buffer), em ordem de inserção.
struct CacheEsticados {
  std::vector<std::pair<std::string, grafo::BufferPtr>> itens;
};

struct TomDetectado {
  int raiz = 0;
  ModoEscala modo = ModoEscala::Maior;
  double certeza = 0;
};

struct Amostra {
  std::string id;
  std::string nome;
  BytesPtr bytes;                                   // o arquivo como foi carregado
  grafo::BufferPtr buffer;                          // decodificado (memória apenas)
  std::shared_ptr<const std::vector<float>> picos;  // envelope para desenhar
  std::shared_ptr<CacheEsticados> esticados = std::make_shared<CacheEsticados>();
  std::string sha;
  std::optional<TomDetectado> tom;
};

using AmostraPtr = std::shared_ptr<Amostra>;

class Amostras {
 public:
  // Insere ou substitui (mantendo a posição de quem tinha o mesmo id).
  void inserir(AmostraPtr a);
  AmostraPtr por(const std::string& id) const;
  bool tem(const std::string& id) const { return indice_.count(id) != 0; }
  size_t size() const { return lista_.size(); }
  bool empty() const { return lista_.empty(); }
  const std::vector<AmostraPtr>& lista() const { return lista_; }
  auto begin() const { return lista_.begin(); }
  auto end() const { return lista_.end(); }

 private:
  std::vector<AmostraPtr> lista_;
  std::unordered_map<std::string, size_t> indice_;
};

}  // namespace velmo
