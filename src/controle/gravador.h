#pragma once
// A gravação de áudio: a thread de áudio só copia cada bloco de entrada, com o carimbo do
// relógio de frames do dispositivo, para um anel sem trava já alocado; a interface drena o
// anel para a tomada (pedaços fixos, sem realocar o que já chegou). No fim, a tomada é
// cortada no instante em que o play soou e vira um buffer estéreo, liberando cada pedaço
// à medida que é copiado: uma tomada longa nunca fica duas vezes na memória.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "grafo/buffer_audio.h"
#include "grafo/grafo.h"
#include "projeto/amostras.h"

namespace velmo {

// A tomada em memória: frames estéreo intercalados em pedaços de tamanho fixo.
class Tomada {
 public:
  static constexpr int64_t PEDACO = 1 << 16;  // frames por pedaço
  explicit Tomada(double taxa = 44100) : taxa_(taxa) {}
  double taxa() const { return taxa_; }
  int64_t inicio() const { return inicio_; }  // carimbo do primeiro frame
  int64_t frames() const { return frames_; }
  bool vazia() const { return frames_ == 0; }
  void comecarEm(int64_t quadro) { inicio_ = quadro; }
  void anexar(const float* estereo, int64_t n);
  void anexarSilencio(int64_t n);
  // Entrega os frames [de, de + n) em trechos intercalados, em ordem, liberando cada
  // pedaço que fica para trás (quem lê vai sempre para a frente).
  void consumir(int64_t de, int64_t n, const std::function<void(const float* estereo, int64_t k)>& f);

 private:
  float* espaco(int64_t& livre);
  double taxa_;
  int64_t inicio_ = 0;
  int64_t frames_ = 0;
  std::vector<std::unique_ptr<float[]>> pedacos_;
};

// Onde a tomada é cortada. A "vista" é `silencio` frames de silêncio seguidos dos frames
// capturados a partir de `pular`, com `frames` frames no todo; o buffer final tem `antes`
// frames de silêncio e então a vista de `de` a `de + n`.
struct Recorte {
  int64_t pular = 0, silencio = 0, frames = 0;
  int64_t de = 0, n = 0;
  int64_t antes = 0;
  double taxa = 44100;
  double duracaoVista() const { return double(frames) / taxa; }
  double duracaoFinal() const { return double(antes + n) / taxa; }
};

// `t0`: segundos (no relógio de frames do dispositivo) em que soa o primeiro passo do play;
// `atraso`: quanto depois disso aquele som chega à entrada; `volta`: duração de uma volta
// do loop (o loop ligado no começo); `antes`: silêncio até a linha do compasso, em frames.
// Nada quando não sobra nenhum frame.
std::optional<Recorte> recortarTomada(const Tomada& t, double t0, double atraso, std::optional<double> volta,
                                int64_t antes);
// O buffer final (2 canais); consome a tomada.
grafo::BufferPtr montarTomada(Tomada&& t, const Recorte& r);

// O WAV de 16 bits da tomada (o mesmo formato e o mesmo dither do escritor de WAV),
// escrito direto no tamanho final: uma tomada longa não paga um push_back por byte.
Bytes wavDaTomada(const grafo::BufferAudio& buf);

// Ida e volta medida: um clique que saiu no frame `quadro` aparece na tomada (o primeiro
// frame acima de `limiar`) tantos segundos depois. Nada quando não apareceu. Consome a tomada.
std::optional<double> idaEVolta(Tomada&& t, int64_t quadro, float limiar = 0.05f);
// O clique da medição: 2 ms de pulso cheio.
grafo::BufferPtr cliqueDeMedicao(double taxa);

// O que a gravação pede ao dispositivo: 2 canais (uma entrada mono vira os dois lados).
class Gravador : public grafo::ConsumidorEntrada {
 public:
  // `segundosAnel`: quanto a interface pode atrasar para drenar sem perder nada.
  explicit Gravador(double taxa, double segundosAnel = 4.0);
  // Thread de áudio: copia e volta.
  void entrada(const float* x, int frames, int canais, int64_t quadro) noexcept override;

  // --- thread da interface ---
  void iniciar();  // tomada vazia, captura ligada
  void drenar();   // o que está no anel vai para a tomada
  // Desliga a captura, drena o resto e entrega a tomada.
  Tomada parar();
  bool gravando() const { return ligado_.load(std::memory_order_relaxed); }
  // Maior |amostra| da última janela de 1024 frames de entrada (0 antes de chegar alguma).
  float nivel() const { return nivel_.load(std::memory_order_relaxed); }
  // Frame seguinte ao último bloco capturado (-1 antes do primeiro): a entrada que some
  // deixa este relógio parado enquanto o da saída anda.
  int64_t fimCapturado() const { return fim_.load(std::memory_order_acquire); }
  double taxa() const { return taxa_; }
  // Blocos que não couberam no anel (viram silêncio na tomada).
  int64_t perdidos() const { return perdidos_.load(std::memory_order_relaxed); }

 private:
  struct Cabecalho {
    int64_t quadro;
    int frames;
    uint32_t geracao;  // a tomada em que o bloco entrou (um bloco atrasado da anterior sai fora)
  };
  double taxa_;
  // Anel de amostras (estéreo intercalado) e anel de cabeçalhos; um produtor, um consumidor.
  std::vector<float> amostras_;
  std::vector<Cabecalho> cabecalhos_;
  std::atomic<uint64_t> escritoA_{0}, lidoA_{0}, escritoC_{0}, lidoC_{0};
  std::atomic<bool> ligado_{false};
  std::atomic<uint32_t> geracao_{0};
  std::atomic<float> nivel_{0};
  std::atomic<int64_t> fim_{-1};
  std::atomic<int64_t> perdidos_{0};
  Tomada tomada_;
  bool primeiro_ = true;
  // Só da thread de áudio: a janela do medidor em andamento.
  float picoJanela_ = 0;
  int framesJanela_ = 0;
};

}  // namespace velmo
