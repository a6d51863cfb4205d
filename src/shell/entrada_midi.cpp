/*
 * Splits raw MIDI packets into whole messages, queues them from each source's MIDI thread, and
 * hands them to a consumer thread. Each source's callback runs separarPacote on the packet, tags
 * every message with the generation, the port index and the arrival time, and pushes it into
 * FilaMidi. The first push after a drain writes one byte to a non-blocking pipe so the consumer
 * can wake. ligar drops all connections and bumps the generation before opening sources again.
 * entregar empties the pipe, clears the wake flag and delivers only messages from the current
 * generation.
 */
#include "shell/entrada_midi.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmo::shell {

// --- o filtro da ponte -------------------------------------------------------------

void separarPacote(bool& sysex, const uint8_t* p, size_t n, const std::function<void(const uint8_t*, size_t)>& emitir) {
  if (!p || n == 0) return;
  if (sysex) {
    // O pacote inteiro ainda é do System Exclusive que veio antes.
    sysex = p[n - 1] != 0xF7;
    return;
  }
  size_t i = 0;
  while (i < n) {
    const uint8_t s = p[i];
    // A data byte with no status stops the whole rest of the packet.
    if (!(s & 0x80)) return;  // dado sem status: running status não é expandido
    size_t tam = 1;
    bool emite = true;
    // Sizes by status: 0x80–0xBF take three bytes and 0xC0–0xDF take two (a 0x90 note takes
    // three); unlisted system bytes take one.
    if (s < 0xC0) tam = 3;
    else if (s < 0xE0) tam = 2;
    else if (s < 0xF0) tam = 3;
    else if (s == 0xF0) {
      sysex = p[n - 1] != 0xF7;
      return;  // o resto do pacote fica de fora
    } else if (s == 0xF1) {
      // 0xF1 still consumes its two bytes, like 0xF8 and 0xFE consume one, so the next message is
      // found in the right place.
      tam = 2;
      emite = false;
    } else if (s == 0xF2) tam = 3;
    else if (s == 0xF3) tam = 2;
    else if (s == 0xF8 || s == 0xFE) emite = false;
    // A truncated message is dropped along with anything after it.
    if (i + tam > n) return;  // a mensagem passaria do fim do pacote
    if (emite) emitir(p + i, tam);
    i += tam;
  }
}

// --- a fila ------------------------------------------------------------------------

FilaMidi::FilaMidi(size_t cap) : celulas_(new Celula[cap]), mascara_(cap - 1) {
  for (size_t i = 0; i < cap; ++i) celulas_[i].seq.store(i, std::memory_order_relaxed);
}

bool FilaMidi::por(const MensagemMidi& m) {
  size_t pos = cauda_.load(std::memory_order_relaxed);
  for (;;) {
    Celula& c = celulas_[pos & mascara_];
    const size_t seq = c.seq.load(std::memory_order_acquire);
    // Zero means the cell is free for this position. Negative means it still holds an unread
    // message from the previous lap, so the queue is full. Positive means another producer already
    // claimed the position.
    const intptr_t dif = intptr_t(seq) - intptr_t(pos);
    if (dif == 0) {
      if (cauda_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        c.m = m;
        c.seq.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (dif < 0) {
      return false;  // cheia
    } else {
      pos = cauda_.load(std::memory_order_relaxed);
    }
  }
}

bool FilaMidi::tirar(MensagemMidi& m) {
  // The head is advanced without a CAS, so calls must come from one thread at a time.
  const size_t pos = cabeca_.load(std::memory_order_relaxed);
  Celula& c = celulas_[pos & mascara_];
  const size_t seq = c.seq.load(std::memory_order_acquire);
  if (intptr_t(seq) - intptr_t(pos + 1) < 0) return false;  // vazia (ou ainda sendo escrita)
  m = c.m;
  // Frees the cell for the producer one lap later: with cap 8 and pos 3, seq becomes 11, which is
  // the position that lands on this cell next.
  c.seq.store(pos + mascara_ + 1, std::memory_order_release);
  cabeca_.store(pos + 1, std::memory_order_relaxed);
  return true;
}

// --- as entradas -------------------------------------------------------------------

struct EntradasMidi::Conexao {
  std::unique_ptr<PortaMidi> porta;
  uint32_t geracao = 0;
  uint16_t indice = 0;
  bool sysex = false;  // só a thread MIDI desta entrada mexe
};

EntradasMidi::EntradasMidi(std::unique_ptr<SistemaMidi> sistema) : sistema_(std::move(sistema)) {
  if (::pipe(tubo_) == 0) {
    for (int fd : tubo_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
}

EntradasMidi::~EntradasMidi() {
  conexoes_.clear();  // nenhuma chamada da thread MIDI depois daqui
  for (int fd : tubo_)
    if (fd >= 0) ::close(fd);
}

void EntradasMidi::chegou(Conexao& c, const uint8_t* p, size_t n) {
  const int64_t t = agoraNs();
  bool algum = false;
  separarPacote(c.sysex, p, n, [&](const uint8_t* m, size_t tam) {
    MensagemMidi msg;
    msg.geracao = c.geracao;
    msg.porta = c.indice;
    msg.tamanho = uint8_t(tam);
    for (size_t i = 0; i < tam; ++i) msg.dados[i] = m[i];
    msg.chegouNs = t;
    // A full queue counts the message as lost instead of waiting.
    if (fila_.por(msg)) algum = true;
    else perdidas_.fetch_add(1, std::memory_order_relaxed);
  });
  // exchange lets only the first message after a drain write the wake byte.
  if (algum && !acordada_.exchange(true, std::memory_order_acq_rel) && tubo_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] auto r = ::write(tubo_[1], &b, 1);
  }
}

ResultadoLigar EntradasMidi::ligar() {
  std::lock_guard<std::mutex> trava(trava_);
  conexoes_.clear();
  nomes_.clear();
  // Messages queued earlier carry the old generation, so entregar discards them.
  const uint32_t g = geracao_.fetch_add(1) + 1;
  ResultadoLigar r;
  if (!sistema_ || !sistema_->listar()) {
    r.erro = ERRO_MIDI_INICIAR;
    return r;
  }
  std::vector<std::string> nomes;
  const int total = sistema_->fontes();
  for (int i = 0; i < total; ++i) {
    auto nome = sistema_->nomeFonte(i);
    std::string exibido = nome && !nome->empty() ? *nome : "MIDI";
    auto c = std::make_unique<Conexao>();
    c->geracao = g;
    // Counts only sources that opened, so indices match nomes_ without gaps.
    c->indice = uint16_t(nomes.size());
    Conexao* cp = c.get();
    SistemaMidi::Falha falha = SistemaMidi::Falha::Nenhuma;
    c->porta = sistema_->abrir(i, [this, cp](const uint8_t* p, size_t n) { chegou(*cp, p, n); }, falha);
    if (falha == SistemaMidi::Falha::Cliente) {
      // As entradas já abertas nesta chamada seguem abertas.
      nomes_ = nomes;
      r.erro = ERRO_MIDI_INICIAR;
      return r;
    }
    // A source that fails for any reason other than Cliente is simply skipped.
    if (!c->porta) continue;
    conexoes_.push_back(std::move(c));
    nomes.push_back(std::move(exibido));
    nomes_ = nomes;
  }
  nomes_ = nomes;
  r.nomes = std::move(nomes);
  return r;
}

size_t EntradasMidi::entregar(const AoEvento& ao) {
  if (tubo_[0] >= 0) {
    char lixo[64];
    while (::read(tubo_[0], lixo, sizeof lixo) > 0) {
    }
  }
  // Antes de esvaziar: o que chegar daqui em diante acorda de novo.
  acordada_.store(false, std::memory_order_release);
  const uint32_t g = geracao_.load();
  size_t n = 0;
  MensagemMidi m;
  while (fila_.tirar(m)) {
    // Mensagens de entradas fechadas por um `ligar` posterior não valem mais.
    if (m.geracao != g || m.porta >= nomes_.size()) continue;
    ao(nomes_[m.porta], m.dados, m.tamanho, m.chegouNs);
    ++n;
  }
  return n;
}

}  // namespace velmo::shell
