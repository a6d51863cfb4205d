#pragma once
// O que o espaço de trabalho precisa do som, atrás de interfaces pequenas: o motor
// em tempo real, a decodificação, o envelope de picos e o cache de esticados.
// O programa liga as implementações de verdade; os testes, versões falsas.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grafo/buffer_audio.h"
#include "grafo/grafo.h"
#include "compat/renderizacao.h"
#include "motor/agenda.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

// O que o espaço de trabalho lê do motor, de uma vez: a foto do quadro.
struct FotoMotor {
  bool tocando = false;
  double posicao = 0;              // em passos, fracionária
  std::optional<double> fimEm;     // tempo do contexto em que a música acaba de soar (sem loop)
  double agora = 0;                // tempo do contexto
  bool metro = false;
  double nivelMestre = 0;          // maior |amostra| da janela do analisador do master
  // Por faixa (id, nível), só quando pedidos: os medidores do mixer.
  std::vector<std::pair<std::string, double>> niveis;
};

// O relógio comum da entrada e da saída de áudio, para cortar uma gravação no frame certo.
struct RelogioEntrada {
  double taxa = 44100;
  int64_t quadro = 0;            // frames entregues à saída até agora
  double latenciaEntrada = 0;    // segundos da entrada até o callback
  double latenciaSaida = 0;      // segundos do callback até o alto-falante
  double latenciaFaixas = 0;     // o motor atrasa tudo isso para compensar os efeitos
  std::optional<double> primeiroPasso;  // tempo do contexto do primeiro passo deste play
};

// O motor visto do espaço de trabalho (posições em passos de 1/16, fracionários).
class MotorOficina {
 public:
  virtual ~MotorOficina() = default;
  // O motor lê `p` e `amostras` por referência enquanto toca (a cada passo): são os do
  // espaço de trabalho, não cópias. Nunca escreve no projeto.
  virtual void aplicarMix(const Projeto& p) = 0;
  virtual void tocar(const Projeto& p, const Amostras& amostras, int desde) = 0;
  virtual void parar() = 0;
  virtual FotoMotor foto(bool comNiveis = false) const = 0;
  virtual void limparFimEm() = 0;
  virtual void definirMetro(bool ligado) = 0;
  // Retoma o contexto quando a plataforma o suspendeu; silencioso se não der.
  virtual void retomar() {}
  // Prévia: soa agora, fora da agenda, também antes do primeiro play.
  virtual void ouvirVoz(const Projeto&, const Faixa&, const std::string& /*voz*/) {}
  virtual void ouvirNota(const Projeto&, const Faixa&, int /*midi*/) {}
  // A controladora: a voz de bateria 3 ms depois do relógio de áudio; a nota segura
  // (synth, sampler) até `soltarNota` com o identificador devolvido (-1: sem som).
  virtual void tocarVoz(const Projeto&, const Faixa&, const std::string& /*voz*/, double /*vel*/) {}
  virtual int ligarNota(const Projeto&, const Faixa&, int /*midi*/, double /*vel*/) { return -1; }
  virtual void soltarNota(int /*h*/) {}
  // outputLatency + baseLatency (s): o quanto o som sai depois da posição do motor.
  virtual double atrasoSaida() const { return 0; }
  // Ao vivo: o estado existe enquanto o modo está aberto; um lançamento (nulo: parar a
  // faixa) entra na próxima linha de compasso.
  virtual void ligarVivo(bool) {}
  virtual void lancar(const Faixa&, const Clipe*) {}
  virtual std::optional<EstadoVivo> vivo() const { return std::nullopt; }

  // A comparação antes/depois: as duas versões tocam juntas desde `desde` segundos, direto
  // na saída (sem a cadeia do master), com os ganhos que igualam o volume; só uma soa.
  // Trocar mexe só nos ganhos: sem buraco e sem pular de lugar. Falso quando não há como.
  virtual bool compararAB(grafo::BufferPtr /*antes*/, grafo::BufferPtr /*depois*/, double /*desde*/,
                          float /*ganhoAntes*/, float /*ganhoDepois*/, bool /*ouvirDepois*/) {
    return false;
  }
  virtual void ouvirAB(bool /*depois*/) {}
  virtual void pararAB() {}
  virtual bool tocandoAB() const { return false; }

  // Entrada de áudio: o dispositivo passa a entregar a entrada `nome` ("" a padrão) a
  // `destino`, no mesmo relógio da saída. Falso com `erro` quando não dá; a saída segue.
  virtual bool abrirEntrada(const std::string& /*nome*/, grafo::ConsumidorEntrada* /*destino*/, std::string& erro) {
    erro = "este motor não tem entrada de áudio";
    return false;
  }
  virtual void fecharEntrada() {}
  virtual RelogioEntrada relogioEntrada() const { return {}; }

  bool tocando() const { return foto().tocando; }
  double posicao() const { return foto().posicao; }
};

// Cria o contexto de áudio e o motor; nulo com `erro` preenchido quando não há saída.
using CriarMotor = std::function<std::unique_ptr<MotorOficina>(const Amostras&, std::string& erro)>;

using grafo::Decodificado;
using Decodificador = std::function<Decodificado(const Bytes&)>;
using CalcularPicos = std::function<std::shared_ptr<const std::vector<float>>(const grafo::BufferAudio&)>;
// Versão esticada sem parar a interface. `preparar` roda na thread da interface e devolve
// o trabalho — nulo quando a versão já está no cache ou não há áudio —, que roda numa
// thread de trabalho sobre o buffer imutável; `guardar`, de volta na interface, põe o
// resultado no cache da amostra.
using TrabalhoEsticar = std::function<grafo::BufferPtr()>;
struct Esticar {
  std::function<TrabalhoEsticar(const Amostra&, ModoWarp warp, double r, double bpmOrig, double offset)>
      preparar;
  std::function<void(Amostra&, ModoWarp warp, double r, double bpmOrig, double offset, grafo::BufferPtr)>
      guardar;
};

// O render da música inteira: chamado na thread da interface, tira o que precisa do
// projeto e do banco e devolve o trabalho que uma thread de trabalho roda (44,1 kHz,
// estéreo, com a cauda). O WAV, a masterização e a pasta para DJ partem dele.
using Progresso = std::function<void(double)>;
using TrabalhoRender = std::function<grafo::BufferPtr(const Progresso&, const std::atomic<bool>& cancelar)>;
using PrepararRender = std::function<TrabalhoRender(const Projeto&, const Amostras&)>;

struct Audio {
  // Render e WAV para stems e Ableton; roda na thread de trabalho (o motor pode faltar).
  std::function<Renderizador()> renderizador;
  CriarMotor criarMotor;
  Decodificador decodificar;
  CalcularPicos picos;
  Esticar esticar;
  PrepararRender prepararRender;
  // As entradas de áudio do sistema, por nome (vazio em qualquer falha).
  std::function<std::vector<std::string>()> entradas;
};

}  // namespace velmo::oficina
