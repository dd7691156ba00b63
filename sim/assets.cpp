// The style sheet and page scripts of the practice site. Dialogs and layers are created when
// they open and appended at the end of <body>: a pre-rendered hidden dialog would still be
// found by its label. No native dialogs (alert, confirm) are ever used.
#include "pages.h"

namespace sim {

// The page scripts find elements by these class names, so a rename here must be made there too.
// SimLayer matters most: closeLayers in both page scripts removes open dialogs by that class, and
// this rule centres them with left 50% and translateX(-50%), which moves a box back by half its
// own width, so one 400px wide shifts 200px to the left. Winner paragraphs that the item script
// adds late to .ProductStatus pick up the same p rule as the banners rendered first. Gallery
// images take 150 by 112, a quarter of a 600 by 450 photo, and object-fit crops the half pixel
// left over.
const char* const SITE_CSS = R"CSS(
body{font-family:"Noto Sans CJK JP",sans-serif;margin:0;background:#f5f5f5;color:#222;font-size:14px}
.Header{background:#fff;border-bottom:2px solid #f0b400;padding:8px 16px;display:flex;gap:16px;align-items:center}
.Header__logo{font-weight:bold;color:#c00;text-decoration:none}
main{max-width:980px;margin:0 auto;padding:12px 16px;background:#fff}
.ProductStatus p{margin:4px 0;padding:6px 8px;background:#fff6d5;border-left:4px solid #f0b400}
.Price__value{font-size:22px;font-weight:bold;color:#c00}
.Button{padding:6px 14px;margin:4px;border:1px solid #888;border-radius:4px;background:#fafafa;cursor:pointer}
.Button--bid,.Button--primary{background:#f0b400;border-color:#c08f00;font-weight:bold}
.Gallery img{width:150px;height:112px;object-fit:cover;margin:2px;background:#ddd}
.Details th{text-align:left;padding:2px 12px 2px 0;color:#555}
.SimLayer{position:fixed;top:60px;left:50%;transform:translateX(-50%);background:#fff;border:2px solid #555;
 padding:16px 20px;box-shadow:0 4px 24px rgba(0,0,0,.35);z-index:1000;min-width:280px}
.BidModal__error{color:#c00}
.WatchList{list-style:none;padding:0}
.WatchItem{display:grid;grid-template-columns:28px 90px 1fr;gap:4px 10px;border-bottom:1px solid #ddd;padding:8px 0}
.WatchItem img{width:80px;height:80px;object-fit:cover;background:#ddd}
.Badge{display:inline-block;font-size:11px;background:#c00;color:#fff;padding:1px 4px;text-decoration:none}
.Pager a{margin:0 8px}
.is-disabled{color:#aaa;pointer-events:none}
.Related li{display:inline-block;width:140px;vertical-align:top;margin:4px}
)CSS";

// The script reads its settings from #sim-config as soon as it runs, so the page must emit that
// element first. A bid passes through GET /bid/form, then POST /bid/confirm, which returns a
// token, then POST /bid, which sends the token back. With cfg.reactInput set, assigning
// input.value goes through the replaced setter and also moves tracked, so a following input event
// finds no difference and state stays as it was: with 1000 in the field at first, assigning 1500
// and firing input still confirms 1000, while typing 1500 by keyboard confirms 1500.
const char* const ITEM_JS = R"JS(
(function () {
  'use strict';
  var cfgEl = document.getElementById('sim-config');
  if (!cfgEl) return;
  var cfg = JSON.parse(cfgEl.textContent);
  var base = '/jp/auction/' + encodeURIComponent(cfg.aid);
  var proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');

  function post(url, data) {
    return fetch(url, {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams(data).toString()}).then(function (r) { return r.json(); });
  }
  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    for (var k in (attrs || {})) e.setAttribute(k, attrs[k]);
    if (text != null) e.textContent = text;
    return e;
  }
  function button(label, cls) { return el('button', {type: 'button', 'class': cls || 'Button'}, label); }
  function closeLayers() {
    document.querySelectorAll('.SimLayer').forEach(function (n) { n.remove(); });
  }

  // Parts of the page the script draws after the first render: the winner block of an ended
  // auction, a store's tax note.
  var lateWinner = document.getElementById('lateWinner');
  if (lateWinner) setTimeout(function () {
    var status = document.querySelector('.ProductStatus');
    if (status) status.appendChild(lateWinner.content.cloneNode(true));
  }, cfg.winnerDelayMs);
  document.querySelectorAll('.Price__tax[data-late]').forEach(function (n) {
    setTimeout(function () { n.textContent = n.getAttribute('data-late'); }, cfg.taxNoteDelayMs);
  });

  // Help links and history buttons: a click is recorded so tests see a wrong press.
  document.querySelectorAll('[data-sim-distractor]').forEach(function (d) {
    d.addEventListener('click', function (ev) {
      ev.preventDefault();
      post('/__sim/flag', {what: d.getAttribute('data-sim-distractor'), aid: cfg.aid});
    });
  });

  var clicks = 0;
  var bidBtn = document.getElementById('bidButton');
  if (bidBtn) bidBtn.addEventListener('click', function () {
    clicks++;
    if (clicks <= cfg.deadClicks) return;  // not hydrated yet: the first presses do nothing
    if (!cfg.loggedIn) { location.href = cfg.loginUrl; return; }
    fetch(base + '/bid/form', {credentials: 'same-origin'})
      .then(function (r) { return r.json(); })
      .then(function (f) { setTimeout(function () { openDialog(f); }, cfg.dialogDelayMs); });
  });

  function openDialog(f) {
    if (f.login) { location.href = f.login; return; }
    closeLayers();
    var dlg = el('div', {role: 'dialog', 'class': 'SimLayer BidModal', 'aria-modal': 'true'});
    var form = el('form', {'class': 'BidModal__form'});
    form.addEventListener('submit', function (ev) { ev.preventDefault(); });
    dlg.appendChild(form);
    form.appendChild(el('p', {'class': 'BidModal__title'}, '入札'));
    if (f.refusal) {
      form.appendChild(el('p', {'class': 'BidModal__refusal'}, f.refusal));
      var c = button('閉じる');
      c.addEventListener('click', closeLayers);
      form.appendChild(c);
      document.body.appendChild(dlg);
      return;
    }
    var src = cfg.minSource;
    var input = el('input', {id: 'inputPrice', name: 'bidPrice', type: 'text', inputmode: 'numeric'});
    if (src === 'value') input.setAttribute('value', String(f.min));
    if (src === 'value' || src === 'min') input.setAttribute('min', String(f.min));
    input.setAttribute('placeholder', (src === 'value' || src === 'placeholder') ? f.minText : '金額を入力');
    var label = el('label', {'class': 'BidModal__label'}, f.store ? '入札金額（税抜） ' : '入札金額 ');
    label.appendChild(input);
    form.appendChild(label);
    if (src === 'value' || src === 'text') form.appendChild(el('span', {'class': 'BidModal__min'}, f.minText));
    var err = el('p', {'class': 'BidModal__error'});
    form.appendChild(err);
    var ok = button('確認する', 'Button Button--primary');
    var close = button('閉じる');
    close.addEventListener('click', closeLayers);
    form.appendChild(ok);
    form.appendChild(close);

    // A controlled input, as script frameworks keep one: the amount lives in page state and
    // follows only input events whose value differs from the value the page itself last set.
    var state = proto.get.call(input), tracked = state;
    if (cfg.reactInput) {
      Object.defineProperty(input, 'value', {configurable: true,
        get: function () { return proto.get.call(this); },
        set: function (v) { proto.set.call(this, v); tracked = String(v); }});
      var sync = function () {
        var v = proto.get.call(input);
        if (v !== tracked) { tracked = v; state = v; }
      };
      input.addEventListener('input', sync);
      input.addEventListener('change', sync);
    }
    ok.addEventListener('click', function () {
      var amount = cfg.reactInput ? state : proto.get.call(input);
      post(base + '/bid/confirm', {amount: amount, typed: proto.get.call(input)}).then(function (r) {
        if (r.login) { location.href = r.login; return; }
        if (!r.ok) { err.textContent = r.message; return; }
        setTimeout(function () { openConfirm(r); }, cfg.layerDelayMs);
      });
    });
    document.body.appendChild(dlg);
  }

  function openConfirm(r) {
    closeLayers();
    var layer = el('div', {role: 'dialog', 'class': 'SimLayer BidConfirm'});
    layer.appendChild(el('p', {'class': 'BidConfirm__title'}, '入札内容の確認'));
    layer.appendChild(el('p', {}, '入札金額 ' + r.amountText + (r.store ? '（税抜）' : '')));
    layer.appendChild(el('p', {}, '※入札後の取り消しはできません'));
    function box(name, text) {
      var l = el('label', {'class': 'BidConfirm__check'});
      var b = el('input', {type: 'checkbox', name: name});
      b.checked = true;
      l.appendChild(b);
      l.appendChild(document.createTextNode(text));
      layer.appendChild(l);
      return b;
    }
    var news = cfg.newsletter ? box('newsletter', 'ストアからのお知らせ・メールマガジンを購読する') : null;
    var agree = cfg.consentBox ? box('agree', 'ガイドラインに同意する') : null;
    var labels = {kakutei: '入札を確定する', doui: '同意して入札する', nyusatsu: '入札する', soushin: '送信'};
    var back = button('戻る');
    var fin = button(labels[cfg.finalButton] || '入札を確定する', 'Button Button--primary');
    var cancel = button('キャンセル');
    back.addEventListener('click', closeLayers);
    cancel.addEventListener('click', closeLayers);
    layer.appendChild(back);
    layer.appendChild(fin);
    layer.appendChild(cancel);
    var sent = false;
    fin.addEventListener('click', function () {
      if (sent) return;
      sent = true;
      post(base + '/bid', {token: r.token, amount: String(r.amount),
                           newsletter: news ? (news.checked ? '1' : '0') : '',
                           agree: agree ? (agree.checked ? '1' : '0') : ''}).then(function (res) {
        closeLayers();
        var out = el('div', {role: 'dialog', 'class': 'SimLayer BidResult'});
        out.appendChild(el('p', {'class': 'BidResult__text'}, res.text));
        var c = button('閉じる');
        c.addEventListener('click', function () { location.reload(); });
        out.appendChild(c);
        document.body.appendChild(out);
      });
    });
    document.body.appendChild(layer);
  }

  var watchBtn = document.getElementById('watchButton');
  function paintWatch(on) {
    if (!watchBtn) return;
    watchBtn.setAttribute('aria-label', on ? 'ウォッチリストから削除' : 'ウォッチリストに追加');
    watchBtn.textContent = on ? 'ウォッチ中' : '☆ウォッチ';
    watchBtn.setAttribute('data-on', on ? '1' : '0');
  }
  if (watchBtn) watchBtn.addEventListener('click', function () {
    if (!cfg.loggedIn) { location.href = cfg.loginUrl; return; }
    var on = watchBtn.getAttribute('data-on') !== '1';
    post(base + '/watch', {on: on ? '1' : '0'}).then(function (r) { paintWatch(!!r.watching); });
  });
  // A change made elsewhere (another window, the admin) flips the watch button in place.
  function live(v) {
    fetch('/__sim/live?page=item&aid=' + encodeURIComponent(cfg.aid) + '&v=' + v, {credentials: 'same-origin'})
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (j.changed) paintWatch(!!j.watching);
        setTimeout(function () { live(j.v); }, 50);
      })
      .catch(function () { setTimeout(function () { live(v); }, 2000); });
  }
  if (cfg.live && cfg.loggedIn && watchBtn) {
    window.addEventListener('load', function () { setTimeout(function () { live(cfg.watchVersion); }, 300); });
  }
})();
)JS";

// apply replaces the whole content of #watchItems, so clicks on the delete buttons are caught by
// one listener on document; listeners on the buttons themselves would be lost with the first
// update. It sets version along with the html that version belongs to. The live loop asks again 50
// ms after a good reply, using that reply's v, and 2 seconds after a failure, using version, the
// state last applied to the list. When cfg.confirmLabel is empty, askDelete skips its dialog and
// posts at once; an empty selection ends before either.
const char* const WATCH_JS = R"JS(
(function () {
  'use strict';
  var cfg = JSON.parse(document.getElementById('sim-config').textContent);
  var list = document.getElementById('watchItems');
  var version = cfg.watchVersion;
  function post(url, data) {
    return fetch(url, {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams(data).toString()}).then(function (r) { return r.json(); });
  }
  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    for (var k in (attrs || {})) e.setAttribute(k, attrs[k]);
    if (text != null) e.textContent = text;
    return e;
  }
  function closeLayers() {
    document.querySelectorAll('.SimLayer').forEach(function (n) { n.remove(); });
  }
  function apply(j) {
    if (j && typeof j.html === 'string' && list) { list.innerHTML = j.html; version = j.v; }
  }
  function doDelete(ids) {
    post('/my/watchlist/delete', {ids: ids.join(','), page: String(cfg.page)}).then(function (r) {
      closeLayers();
      apply(r);
    });
  }
  function askDelete(ids) {
    if (!ids.length) return;
    if (cfg.confirmLabel === '') { doDelete(ids); return; }
    closeLayers();
    var dlg = el('div', {role: 'dialog', 'class': 'SimLayer DeleteConfirm'});
    dlg.appendChild(el('p', {}, '選択した商品をウォッチリストから削除しますか？'));
    var cancel = el('button', {type: 'button', 'class': 'Button'}, 'キャンセル');
    var ok = el('button', {type: 'button', 'class': 'Button Button--primary'}, cfg.confirmLabel);
    cancel.addEventListener('click', closeLayers);
    ok.addEventListener('click', function () { doDelete(ids); });
    dlg.appendChild(cancel);
    dlg.appendChild(ok);
    document.body.appendChild(dlg);
  }
  var bulk = document.getElementById('deleteSelected');
  if (bulk) bulk.addEventListener('click', function () {
    var ids = Array.prototype.map.call(
      document.querySelectorAll('#watchItems input[type=checkbox]:checked'), function (b) { return b.value; });
    askDelete(ids);
  });
  document.addEventListener('click', function (ev) {
    var t = ev.target;
    if (t && t.classList && t.classList.contains('WatchItem__delete')) askDelete([t.getAttribute('data-aid')]);
  });
  function live(v) {
    fetch('/__sim/live?page=watchlist&p=' + cfg.page + '&v=' + v, {credentials: 'same-origin'})
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (j.changed) apply(j);
        setTimeout(function () { live(j.v); }, 50);
      })
      .catch(function () { setTimeout(function () { live(version); }, 2000); });
  }
  if (cfg.live) window.addEventListener('load', function () { setTimeout(function () { live(version); }, 300); });
})();
)JS";

// When cfg.auto is empty the script stops and the form waits for the visitor. Otherwise the value
// is put into #autoToken just before the post, so this script leaves the field alone until
// cfg.delayMs has passed. A submit() call from script raises no submit event and skips the
// browser's field validation, so empty required fields would not hold it up. #sim-config must come
// earlier in the page than this script, while #autoToken and #loginForm are looked up when the
// timer fires.
const char* const LOGIN_JS = R"JS(
(function () {
  'use strict';
  var cfg = JSON.parse(document.getElementById('sim-config').textContent);
  if (!cfg.auto) return;
  // Test accounts log themselves in after a pause, so the login address is seen first.
  setTimeout(function () {
    document.getElementById('autoToken').value = cfg.auto;
    document.getElementById('loginForm').submit();
  }, cfg.delayMs);
})();
)JS";

}  // namespace sim
