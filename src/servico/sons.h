#pragma once
// A biblioteca "Sons Velmo": o índice "biblioteca.json" e os arquivos em
// BASE + "/daw-sons/", pedidos sem a chave da conta. Bloqueia.
#include <atomic>
#include <string>

#include "projeto/amostras.h"
#include "projeto/projeto.h"
#include "servico/cliente.h"

namespace velmo::servico {

// O índice lido, ou ErroCliente quando o serviço não o entrega.
Json carregarBiblioteca(Cliente& c, const std::atomic<bool>* cancelar = nullptr);
// O arquivo de um som (`arquivo` do índice, cada trecho codificado); ErroCliente
// "som não encontrado" quando não vem.
Bytes arquivoDoSom(Cliente& c, const std::string& arquivo, const std::atomic<bool>* cancelar = nullptr);

}  // namespace velmo::servico
