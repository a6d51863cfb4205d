#pragma once
// A masterização do lado do usuário: os dois alvos, o render final (masterizado quando o
// projeto pede), a leitura do relatório do núcleo e a sua marcação, o diálogo "✨ Master"
// sem widgets (alvo, chave do projeto, resultado guardado, trabalho com progresso) e o
// ponto de partida da comparação antes/depois.
#include <array>
#include <functional>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "grafo/buffer_audio.h"
#include "oficina/audio.h"
#include "oficina/trabalhos.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_MASTERIZANDO = "Velmo Master: ouvindo e masterizando a música…";
inline constexpr const char* MSG_MASTER_FALHOU = "O Velmo Master não rodou: ";
inline constexpr const char* MSG_MASTER_PAROU = "o Velmo Master parou";
inline constexpr const char* MSG_CLIQUE_MASTERIZAR = "Clique em Masterizar para ouvir antes e depois.";
inline constexpr const char* TEXTO_MASTER =
    "Masterização com IA, a mesma do plugin Velmo Master. Ouve a música inteira e acerta grave, médio, agudo, "
    "compressão, saturação e volume, com o grave em mono para o PA do clube.";
inline constexpr const char* TEXTO_USAR_MASTER = "Usar ao exportar o WAV e ao mandar para o Velmo DJ";
inline constexpr const char* MSG_DJ_NO_APP =
    "No app, use \"Exportar WAV\" e solte o arquivo no Velmo DJ. Mandar direto só funciona com os dois no navegador.";

struct PerfilAlvo {
  AlvoMaster chave;
  const char* nome;
  double lufs;
  double teto;
  const char* rotulo;
};
extern const std::array<PerfilAlvo, 2> ALVOS;
const PerfilAlvo& alvoDe(AlvoMaster a);
// O `master` do projeto, ou o padrão (desligado, pista) quando falta.
Master masterDe(const Projeto& p);

struct Medida {
  double lufs = -70, picoReal = -70, lra = 0;
};
struct InfoMaster {
  Medida antes, depois;
  std::vector<std::string> motivos;
};
// O JSON do núcleo. Lança std::runtime_error quando não é o relatório esperado.
InfoMaster lerRelatorio(const std::string& json);
// A marcação (rich text) dos números e dos motivos.
std::string resultadoMaster(const InfoMaster& info);

struct Masterizado {
  grafo::BufferPtr buffer;
  InfoMaster info;
};
// Entrega o buffer ao trabalhador da masterização e espera a resposta: só numa thread de
// trabalho. Um buffer mono sai como par estéreo de canais iguais. Lança com o texto do erro.
Masterizado masterizar(const grafo::BufferAudio& buf, AlvoMaster modo);

struct Final {
  grafo::BufferPtr buf;
  std::optional<InfoMaster> info;  // só quando masterizado
};
// O render da música e, com a chave do projeto ligada, a masterização no alvo do projeto.
// Roda numa thread de trabalho; o progresso vai até 0,6 no render quando masteriza.
Final renderFinal(const Projeto& p, const TrabalhoRender& render, const Progresso& progresso,
                  const std::atomic<bool>& cancelar);

// Onde a comparação começa, em segundos: a primeira seção com "drop" no nome, ou 30 %
// do buffer; nunca depois de max(0, duração − 1).
double inicioComparacao(const Projeto& p, double duracao);

// --- o diálogo ---------------------------------------------------------------------

struct ResultadoDialogo {
  Projeto chave;  // o projeto quando o resultado foi feito
  grafo::BufferPtr antes, depois;
  InfoMaster info;
};

struct EstadoMaster {
  std::optional<ResultadoDialogo> res;
  TrabalhoPtr atual;
  double progresso = 0;
};

// O resultado guardado, só quando o projeto não mudou desde que foi feito.
const ResultadoDialogo* resultadoValido(const Oficina& of);
// O render final que o diálogo já fez, quando vale para o projeto como está e a chave está
// ligada (trocar o alvo descarta o resultado, então o alvo é o do projeto): as exportações
// o usam em vez de renderizar e masterizar de novo.
std::optional<Final> finalGuardado(const Oficina& of);
// Um alvo: grava no projeto (um passo de desfazer) e descarta o resultado.
void escolherAlvo(Oficina& of, AlvoMaster alvo);
// A chave "Usar ao exportar…": grava no projeto; o resultado continua valendo.
void usarMaster(Oficina& of, bool ligado);
// "Masterizar": render e masterização no fundo; `andou` a cada progresso (em
// `masterizacao.progresso`); no fim guarda o resultado e chama `pronto`.
// Falha: aviso "O Velmo Master não rodou: {erro}".
void masterizarMusica(Oficina& of, std::function<void(bool ok)> pronto, std::function<void()> andou = {});
bool masterizando(const Oficina& of);
// "▶ Antes" / "▶ Depois": com a comparação tocando, só troca o que se ouve (sem buraco,
// no mesmo lugar); parada, começa no drop. Os volumes ficam iguais: a versão mais alta
// desce a diferença de LUFS. Falso sem resultado válido ou sem saída de áudio.
bool tocarAB(Oficina& of, bool depois);
void pararAB(Oficina& of);
// Os ganhos que igualam o volume das duas versões {antes, depois}.
std::pair<float, float> ganhosIguais(const InfoMaster& info);
void cancelarMaster(Oficina& of);

}  // namespace velmo::oficina
