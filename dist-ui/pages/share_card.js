// "Share your week": the last seven days drawn on a 1200 × 630 canvas, copied
// as an image or as a line of text.
'use strict';

// The product's web address, without scheme.
const PRODUCT_SITE = 'pelimo.app';
const SHARE_FONT = '"Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif';
const BADGE_X = 850;
const BADGE_Y = 60;
const BADGE_W = 270;

const font = (weight, size) => `${weight} ${size}px ${SHARE_FONT}`;

function roundedBox(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function shareBoxes(s) {
  const speed = s.speed > 0 ? t('{0} wpm').replace('{0}', s.speed) : '–';
  const faster = s.speed > 0 ? t('{0}× faster than typing').replace('{0}', oneDecimal(s.speed / TYPING_WPM)) : t('speaking speed');
  const saved = s.saved >= 60 ? t('{0} hr').replace('{0}', oneDecimal(s.saved / 60)) : t('{0} min').replace('{0}', s.saved);
  const streak = (s.streak === 1 ? t('{0} day') : t('{0} days')).replace('{0}', s.streak);
  return [
    [speed, faster],
    [saved, t('saved this week')],
    [streak, t('streak')],
  ];
}

// Draws the card; the badge follows once its image has loaded. Answers the
// promise of that last step, for whoever needs the finished card.
function drawShareCard(canvas) {
  const ctx = canvas.getContext('2d');
  const s = weekSummary(new Date());
  const a = weekArchetype(new Date());
  const W = canvas.width;
  const H = canvas.height;

  const bg = ctx.createLinearGradient(0, 0, W, H);
  bg.addColorStop(0, '#1a1026');
  bg.addColorStop(1, '#0c0b0f');
  ctx.fillStyle = bg;
  ctx.fillRect(0, 0, W, H);
  const glow = ctx.createRadialGradient(180, 120, 0, 180, 120, 520);
  glow.addColorStop(0, 'rgba(255, 122, 198, 0.28)');
  glow.addColorStop(1, 'rgba(255, 122, 198, 0)');
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, W, H);

  ctx.textAlign = 'start';
  ctx.textBaseline = 'alphabetic';
  ctx.font = font(600, 30);
  ctx.fillStyle = '#b9b3bf';
  const headline = t('MY WEEK WITH PELIMO');
  ctx.fillText(a ? t(a.name).toUpperCase() + ' · ' + headline : headline, 80, 110);

  const numberFill = ctx.createLinearGradient(80, 0, 700, 0);
  numberFill.addColorStop(0, '#ff7ac6');
  numberFill.addColorStop(1, '#8b6cff');
  ctx.font = font(800, 150);
  ctx.fillStyle = numberFill;
  ctx.fillText(groupedWords(s.words), 72, 275);

  ctx.font = font(500, 40);
  ctx.fillStyle = '#f4f1ec';
  ctx.fillText(t('words, spoken instead of typed'), 80, 335);

  shareBoxes(s).forEach(([value, label], i) => {
    const x = 80 + i * 360;
    ctx.fillStyle = 'rgba(255, 255, 255, 0.06)';
    roundedBox(ctx, x, 400, 330, 130, 20);
    ctx.fill();
    ctx.font = font(700, 48);
    ctx.fillStyle = '#f4f1ec';
    ctx.fillText(value, x + 28, 468);
    ctx.font = font(500, 24);
    ctx.fillStyle = '#9b95a3';
    ctx.fillText(label, x + 28, 505);
  });

  ctx.font = font(600, 26);
  ctx.fillStyle = '#9b95a3';
  ctx.fillText(PRODUCT_SITE, 80, 590);

  if (!a) return Promise.resolve();
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      const k = BADGE_W / 124;
      ctx.drawImage(img, BADGE_X, BADGE_Y, BADGE_W, (120 * BADGE_W) / 124);
      ctx.fillStyle = '#ffffff';
      ctx.font = font(700, 17);
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(t(a.name).toUpperCase(), BADGE_X + 62 * k, BADGE_Y + 107 * k, 104 * k * 0.82);
      ctx.textAlign = 'start';
      ctx.textBaseline = 'alphabetic';
      resolve();
    };
    img.onerror = () => resolve();
    img.src = badgeUrl(a.key);
  });
}

function shareText() {
  const s = weekSummary(new Date());
  const a = weekArchetype(new Date());
  const faster = s.speed > 0 ? ', about ' + oneDecimal(s.speed / TYPING_WPM) + '× faster than typing' : '';
  const link = account && account.referral && account.referral.link ? account.referral.link : 'https://' + PRODUCT_SITE;
  const text = 'I dictated ' + groupedWords(s.words) + ' words this week with Pelimo' + faster + '. ' + link;
  return a ? "I'm " + a.name + ' this week. ' + text : text;
}

let shareDrawn = Promise.resolve();

$('#share-open').addEventListener('click', () => {
  shareDrawn = drawShareCard($('#share-canvas'));
  $('#share-dialog').showModal();
});
$('#share-close').addEventListener('click', () => $('#share-dialog').close());
$('#share-copy-text').addEventListener('click', () => {
  navigator.clipboard.writeText(shareText()).then(() => toast('Copied'), () => {});
});
$('#share-copy-image').addEventListener('click', async () => {
  try {
    await shareDrawn;
    const blob = await new Promise((resolve, reject) =>
      $('#share-canvas').toBlob((b) => (b ? resolve(b) : reject(new Error('no image'))), 'image/png')
    );
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    toast('Image copied. Paste it anywhere.');
  } catch {
    toast("Couldn't copy the image. Try Copy text instead.");
  }
});
