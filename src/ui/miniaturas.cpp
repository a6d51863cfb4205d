#include "ui/miniaturas.h"

#include <QPainter>
#include <algorithm>
#include <unordered_set>

#include "oficina/arranjo.h"

namespace velmo::ui {

const QPixmap& Miniaturas::de(const std::string& chave, const Faixa& f, const Clipe& c, const Amostras& am, int px,
                              double bpm) {
  const Amostra* a = nullptr;
  if (f.tipo == TipoFaixa::Audio && c.amostra) a = am.por(*c.amostra).get();
  const QColor cor(QString::fromStdString(f.cor));
  auto it = cache_.find(chave);
  if (it != cache_.end()) {
    const Entrada& e = it->second;
    if (e.px == px && e.bpm == bpm && e.tipo == f.tipo && e.cor == cor && e.amostra == a &&
        e.picos == (a ? a->picos.get() : nullptr) && e.clipe == c)
      return e.pm;
  }
  Entrada& e = cache_[chave];
  e.clipe = c;
  e.tipo = f.tipo;
  e.cor = cor;
  e.px = px;
  e.bpm = bpm;
  e.amostra = a;
  e.picos = a ? a->picos.get() : nullptr;
  ++desenhadas_;

  const int w = std::max(1, c.comp * px);
  const int h = int(oficina::ALTURA_MINIATURA);
  e.pm = QPixmap(w * 2, h * 2);
  e.pm.setDevicePixelRatio(2);
  e.pm.fill(Qt::transparent);
  std::vector<oficina::Bloco> blocos;
  if (f.tipo == TipoFaixa::Bateria)
    blocos = oficina::miniaturaBateria(c, px);
  else if (f.tipo == TipoFaixa::Audio)
    blocos = oficina::miniaturaAudio(c, a, px, bpm);
  else
    blocos = oficina::miniaturaNotas(c, px);
  if (!blocos.empty()) {
    QPainter g(&e.pm);
    g.setPen(Qt::NoPen);
    // Blocos de mesma opacidade seguidos vão juntos: menos trocas de estado no pintor.
    double op = -1;
    for (const auto& b : blocos) {
      if (b.opacidade != op) {
        op = b.opacidade;
        QColor k = cor;
        k.setAlphaF(float(op));
        g.setBrush(k);
      }
      g.drawRect(QRectF(b.x, b.y, b.w, b.h));
    }
  }
  return e.pm;
}

void Miniaturas::podar(const Projeto& p) {
  if (cache_.empty()) return;
  std::unordered_set<std::string> vivos;
  for (const auto& f : p.faixas)
    for (const auto& c : f.clipes) vivos.insert(c.id);
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (!vivos.count(it->first) && it->first.find('~') == std::string::npos)
      it = cache_.erase(it);
    else
      ++it;
  }
}

}  // namespace velmo::ui
