// Reduções de um passo de um caso, das maiores às menores: o minimizador tenta todas e
// fica com a primeira que ainda falha.
'use strict';

const copia = (x) => JSON.parse(JSON.stringify(x));
const base = (ponta) => ponta.split(/[:.]/)[0];

// Blocos do caso: o topo e o `apply` de cada suspensão.
function blocos(c) {
  const b = [c];
  for (const s of c.suspend || []) if (s.apply) b.push(s.apply);
  return b;
}

function tirarNo(c, id) {
  for (const b of blocos(c)) {
    if (b.nodes) delete b.nodes[id];
    for (const k of ['connections', 'disconnect'])
      if (b[k]) b[k] = b[k].filter((l) => !l.some((p) => base(p) === id));
    if (b.set) b.set = b.set.filter((s) => s[0] !== id);
    if (b.automation) b.automation = b.automation.filter((a) => a.node !== id);
  }
  limpar(c);
}

function limpar(c) {
  for (const b of blocos(c))
    for (const k of Object.keys(b))
      if ((Array.isArray(b[k]) && !b[k].length) || (k === 'nodes' && !Object.keys(b[k]).length)) delete b[k];
  if (c.suspend) {
    c.suspend = c.suspend.filter((s) => s.at * c.sampleRate < c.length);
    for (const s of c.suspend) if (s.apply && !Object.keys(s.apply).length) delete s.apply;
    if (!c.suspend.length) delete c.suspend;
  }
  // buffers que ninguém usa
  if (c.buffers) {
    const usados = new Set();
    for (const b of blocos(c)) {
      for (const d of Object.values(b.nodes || {})) if (d.buffer) usados.add(d.buffer);
      for (const s of b.set || []) if (s[1] === 'buffer') usados.add(s[2]);
    }
    for (const k of Object.keys(c.buffers)) if (!usados.has(k)) delete c.buffers[k];
    if (!Object.keys(c.buffers).length) delete c.buffers;
  }
}

function reducoes(c) {
  const out = [];
  const tentar = (f) => {
    const n = copia(c);
    if (f(n) === false) return;
    limpar(n);
    const s = JSON.stringify(n);
    if (s !== JSON.stringify(c) && !out.some((o) => JSON.stringify(o) === s)) out.push(n);
  };
  (c.suspend || []).forEach((_, i) => tentar((n) => { n.suspend.splice(i, 1); }));
  blocos(c).forEach((b, bi) => Object.keys(b.nodes || {}).forEach((id) => tentar((n) => tirarNo(n, id))));
  if (c.length > 256) {
    tentar((n) => { n.length = Math.max(128, Math.round(n.length / 2)); });
    tentar((n) => { n.length = Math.max(128, Math.round(n.length * 0.8)); });
  }
  blocos(c).forEach((b, bi) => {
    for (const k of ['automation', 'connections', 'disconnect', 'set'])
      (b[k] || []).forEach((_, i) => tentar((n) => { blocos(n)[bi][k].splice(i, 1); }));
  });
  blocos(c).forEach((b, bi) => (b.automation || []).forEach((a, ai) => {
    a.events.forEach((_, ei) => tentar((n) => { blocos(n)[bi].automation[ai].events.splice(ei, 1); if (!blocos(n)[bi].automation[ai].events.length) blocos(n)[bi].automation.splice(ai, 1); }));
    if (a.automationRate) tentar((n) => { delete blocos(n)[bi].automation[ai].automationRate; });
    a.events.forEach((e, ei) => {
      if (e[0] === 'setValueCurveAtTime' && e[1].length > 2)
        tentar((n) => { const v = blocos(n)[bi].automation[ai].events[ei][1]; v.splice(1, v.length - 2); });
    });
  }));
  if (c.numberOfChannels > 1) tentar((n) => { n.numberOfChannels = 1; });
  blocos(c).forEach((b, bi) => Object.keys(b.nodes || {}).forEach((id) => {
    const d = b.nodes[id];
    if (d.stop !== undefined) tentar((n) => { delete blocos(n)[bi].nodes[id].stop; });
    if (d.start !== undefined) tentar((n) => { delete blocos(n)[bi].nodes[id].start; });
    if (Array.isArray(d.start)) tentar((n) => { const x = blocos(n)[bi].nodes[id]; x.start = x.start[0]; });
    if (d.periodicWave) tentar((n) => { delete blocos(n)[bi].nodes[id].periodicWave; });
    for (const k of Object.keys(d.options || {}))
      if (!['numberOfOutputs', 'numberOfInputs'].includes(k))
        tentar((n) => { const x = blocos(n)[bi].nodes[id]; delete x.options[k]; if (!Object.keys(x.options).length) delete x.options; });
    if (d.curve && !Array.isArray(d.curve) && d.curve.length > 16) tentar((n) => { blocos(n)[bi].nodes[id].curve.length = 16; });
  }));
  for (const k of Object.keys(c.buffers || {})) {
    const b = c.buffers[k];
    if (b.channels > 1) tentar((n) => { n.buffers[k].channels = 1; });
    if (b.length > 64) tentar((n) => { n.buffers[k].length = Math.round(b.length / 2); });
    if (b.sampleRate !== undefined) tentar((n) => { delete n.buffers[k].sampleRate; });
  }
  return out;
}

module.exports = { reducoes };
