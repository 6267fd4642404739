// The search box: finds pages of the site in the browser, with no server.
// Every element marked data-search holds an input and a list for results;
// on the reader's first focus the search library (data-library) and the
// site's index (data-index, the search.json the build writes) are fetched and
// the library's index is built from the pages' title, headings, tags and
// text. Results follow each keystroke; the arrow keys move through them,
// Enter opens the one chosen (or the first) and Escape closes the list.
(function () {
  'use strict';
  var MAX_RESULTS = 10;

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      if (window.MiniSearch) return resolve();
      var s = document.createElement('script');
      s.src = src;
      s.onload = function () { resolve(); };
      s.onerror = function () { reject(new Error('cannot load ' + src)); };
      document.head.appendChild(s);
    });
  }

  function buildIndex(pages) {
    var engine = new window.MiniSearch({
      fields: ['title', 'headings', 'tags', 'text'],
      storeFields: ['title', 'url'],
      extractField: function (doc, field) {
        var v = doc[field];
        return Array.isArray(v) ? v.join(' ') : v;
      },
      searchOptions: { boost: { title: 4, headings: 2, tags: 2 }, prefix: true, fuzzy: 0.2 }
    });
    engine.addAll(pages);
    return engine;
  }

  function setUp(box) {
    var input = box.querySelector('input');
    var list = box.querySelector('ul, ol');
    if (!input || !list) return;
    var ready = null;   // the promise of the built index
    var engine = null;
    var results = [];
    var active = -1;

    function load() {
      if (ready) return ready;
      var started = performance.now();
      ready = loadScript(box.getAttribute('data-library'))
        .then(function () { return fetch(box.getAttribute('data-index')); })
        .then(function (r) {
          if (!r.ok) throw new Error('search index: HTTP ' + r.status);
          return r.json();
        })
        .then(function (index) {
          engine = buildIndex(index.pages || []);
          box.setAttribute('data-search-ready', String(Math.round(performance.now() - started)));
          return engine;
        })
        .catch(function (e) {
          box.setAttribute('data-search-error', e.message);
          ready = null;  // a later focus tries again
          throw e;
        });
      return ready;
    }

    function show() {
      list.textContent = '';
      results.forEach(function (r, i) {
        var li = document.createElement('li');
        li.id = list.id ? list.id + '-' + i : '';
        li.setAttribute('role', 'option');
        li.setAttribute('aria-selected', i === active ? 'true' : 'false');
        if (i === active) li.className = 'active';
        var a = document.createElement('a');
        a.href = r.url;
        a.textContent = r.title || r.url;
        li.appendChild(a);
        list.appendChild(li);
      });
      var open = results.length > 0;
      list.hidden = !open;
      input.setAttribute('aria-expanded', open ? 'true' : 'false');
      if (active >= 0 && list.id) input.setAttribute('aria-activedescendant', list.id + '-' + active);
      else input.removeAttribute('aria-activedescendant');
    }

    function query() {
      var q = input.value.trim();
      if (!q) {
        results = [];
        active = -1;
        return show();
      }
      load().then(function (e) {
        if (input.value.trim() !== q) return;  // the reader typed on meanwhile
        results = e.search(q).slice(0, MAX_RESULTS);
        active = -1;
        show();
      }, function () {});
    }

    input.addEventListener('focus', function () { load().catch(function () {}); });
    input.addEventListener('input', query);
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        if (!results.length) return;
        ev.preventDefault();
        var step = ev.key === 'ArrowDown' ? 1 : -1;
        active = (active + step + results.length + 1) % (results.length + 1);
        if (active === results.length) active = -1;  // past either end: back to the input
        show();
      } else if (ev.key === 'Enter') {
        if (!results.length) return;
        ev.preventDefault();
        window.location.href = results[active >= 0 ? active : 0].url;
      } else if (ev.key === 'Escape') {
        input.value = '';
        results = [];
        active = -1;
        show();
      }
    });
  }

  // The index builder, for the search benchmark (bench/search_bench.sh).
  window.tamblo_search = { build: buildIndex };

  function start() {
    Array.prototype.forEach.call(document.querySelectorAll('[data-search]'), setUp);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
