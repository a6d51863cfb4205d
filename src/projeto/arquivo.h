#pragma once
// O arquivo .velmodaw (JSON compacto com o áudio em Base64), a escrita atômica
// e o palpite de andamento pelo nome do arquivo.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo {

inline constexpr const char* MSG_NAO_E_PROJETO = "Este arquivo não é um projeto da Velmo DAW.";

std::string base64(const uint8_t* dados, size_t n);
// Lança ErroProjeto quando o texto não é Base64 válido.
Bytes deBase64(std::string_view texto);

// Ids de amostra usados em qualquer lugar do projeto (clipes, vivo, sampler, vozes).
std::vector<std::string> amostrasUsadas(const Projeto& p);

std::string arquivoProjeto(const Projeto& p, const Amostras& amostras);

struct AmostraLida {
  std::string id;
  std::string nome;
  BytesPtr bytes;
};

struct ArquivoLido {
  Projeto projeto;
  std::vector<AmostraLida> amostras;
};

// O texto nem é JSON: `what()` diz o lugar exato (para o registro), `linha` vai no aviso.
struct ErroProjetoJson : ErroProjeto {
  ErroProjetoJson(const std::string& detalhe, int linha) : ErroProjeto(detalhe), linha(linha) {}
  int linha;
};
// "O arquivo não é um projeto válido (linha 1)."
std::string mensagemProjetoInvalido(int linha);

// Lança ErroProjeto (mensagem para o usuário) em qualquer arquivo ruim; ErroProjetoJson
// quando o texto não é JSON.
ArquivoLido lerArquivoProjeto(std::string_view texto);

// Escreve por inteiro ou não escreve: arquivo temporário na mesma pasta, fsync, rename.
// Devolve vazio em sucesso ou o texto do erro.
std::string escreverArquivoAtomico(const std::string& caminho, std::string_view dados);
// Lê o arquivo inteiro; vazio com `erro` preenchido em falha.
std::optional<std::string> lerArquivo(const std::string& caminho, std::string* erro = nullptr);

struct PalpiteBpm {
  double bpm;
  std::string certeza;  // "nome" | "tamanho" | "nenhuma"
};
PalpiteBpm adivinharBpm(const std::string& nome, double segundos, double bpmProjeto);

}  // namespace velmo
