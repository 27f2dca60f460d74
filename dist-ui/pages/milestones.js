// The milestone celebration's confetti, played when the lifetime word count
// passes a milestone (the toast is the event handler's).
'use strict';

const CONFETTI_PIECES = 140;
const CONFETTI_MS = 2600;
const CONFETTI_COLOURS = ['#ff7ac6', '#a766ff', '#7b5cff', '#ffd6f0', '#f4f1ec'];

function confetti() {
  if (window.matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  const canvas = $('#confetti');
  const ratio = window.devicePixelRatio || 1;
  const w = window.innerWidth;
  const h = window.innerHeight;
  canvas.width = w * ratio;
  canvas.height = h * ratio;
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const pieces = [];
  for (let i = 0; i < CONFETTI_PIECES; i++) {
    pieces.push({
      x: w / 2 + (Math.random() - 0.5) * 120,
      y: 0.35 * h,
      vx: (Math.random() - 0.5) * 12,
      vy: -Math.random() * 12 - 4,
      size: 4 + Math.random() * 5,
      angle: Math.random() * Math.PI,
      colour: CONFETTI_COLOURS[Math.floor(Math.random() * CONFETTI_COLOURS.length)],
    });
  }
  const start = performance.now();
  const frame = (now) => {
    ctx.clearRect(0, 0, w, h);
    if (now - start >= CONFETTI_MS) return;
    for (const p of pieces) {
      p.vy += 0.35;
      p.x += p.vx;
      p.y += p.vy;
      p.angle += 0.2;
      ctx.save();
      ctx.translate(p.x, p.y);
      ctx.rotate(p.angle);
      ctx.fillStyle = p.colour;
      ctx.fillRect(-p.size / 2, -p.size / 4, p.size, p.size / 2);
      ctx.restore();
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

views.celebrate = confetti;
