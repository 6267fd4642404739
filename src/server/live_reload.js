// Live reload for the pages `tamblo watch` serves. The server puts this
// function at the end of every HTML answer, in a <script> element, called with
//   id        the server run and the rebuild the page was served after,
//             "<run token>-<rebuild number>"
//   path      the address of the event stream
//   morphUrl  the address of the DOM-morphing library when an edited page is
//             to be updated in place rather than reloaded, else ""
// The page keeps the event stream open. The server sends "state" as soon as
// the stream opens (the last rebuild's id and messages) and "rebuild" after
// every rebuild (its id, its messages, and css: only stylesheets changed).
(function (id, path, morphUrl) {
  "use strict";

  var MARK = "data-tamblo-live-reload";  // on every element this script owns
  var BOX = "tamblo-live-reload";         // the id of the message box
  // This very script: marked, so that morphing keeps it, and known by its
  // opening text in a page fetched again.
  var me = document.currentScript;
  var ownText = me ? me.text.slice(0, 80) : "";
  if (me) me.setAttribute(MARK, "");
  function isOwnScript(s) {
    return s.hasAttribute(MARK) || (ownText !== "" && s.text.slice(0, 80) === ownText);
  }

  // What the last in-place update cost, read by the repaint benchmark: when
  // the event came, when the new page was fetched and when it was shown, in
  // milliseconds since the epoch.
  var timings = (window.__tamblo = {updates: 0});
  function now() {
    return performance.timeOrigin + performance.now();
  }

  // The rebuild's warnings and errors in a box at the foot of the page; an
  // empty list removes the box.
  function overlay(msgs) {
    var o = document.getElementById(BOX);
    if (!msgs.length) {
      if (o) o.remove();
      return;
    }
    if (!o) {
      o = document.createElement("div");
      o.id = BOX;
      o.setAttribute(MARK, "");
      o.setAttribute("role", "alert");
      o.style.cssText =
        "position:fixed;left:1em;right:1em;bottom:1em;z-index:2147483647;max-height:40vh;overflow:auto;" +
        "background:#2b0b0b;color:#ffe3e3;font:13px/1.45 monospace;padding:.8em 2.6em .8em 1em;" +
        "border-radius:6px;box-shadow:0 2px 14px rgba(0,0,0,.5);white-space:pre-wrap;text-align:left";
      var close = document.createElement("button");
      close.textContent = "\u00d7";
      close.title = "Dismiss";
      close.style.cssText =
        "position:absolute;top:.2em;right:.4em;background:none;border:0;color:inherit;font-size:20px;cursor:pointer";
      close.onclick = function () { o.remove(); };
      o.appendChild(close);
      o.appendChild(document.createElement("div"));
      (document.body || document.documentElement).appendChild(o);
    }
    o.lastChild.textContent = msgs.join("\n");
  }

  // A stylesheet's address without the mark restyle adds to it.
  function plainHref(href) {
    var u = new URL(href, location.href);
    u.searchParams.delete("tamblo-reload");
    return u.href;
  }

  // Stylesheets are swapped in place: each gets a fresh copy beside it, and
  // the old one goes once the new one has loaded, so the page never shows
  // unstyled.
  function restyle() {
    var t = Date.now();
    document.querySelectorAll('link[rel~="stylesheet"]').forEach(function (l) {
      var u = new URL(l.href);
      u.searchParams.set("tamblo-reload", t);
      var n = l.cloneNode();
      n.href = u.href;
      n.onload = n.onerror = function () { l.remove(); };
      l.after(n);
    });
  }

  // The scripts of a document's <head>, as text: a page whose head scripts
  // changed is reloaded, since scripts that already ran cannot be updated.
  function headScripts(doc) {
    var out = [];
    doc.head.querySelectorAll("script").forEach(function (s) {
      if (!isOwnScript(s)) out.push(s.src + "\n" + s.type + "\n" + s.text);
    });
    return out.join("\n\0");
  }
  var servedScripts = headScripts(document);

  // What the reader has done to a form field stays: morphing would otherwise
  // set each field back to the value the new markup gives.
  function keepInput(from, to) {
    if (from.tagName === "INPUT" || from.tagName === "TEXTAREA") {
      if (from.value !== from.defaultValue) to.value = from.value;
      if (from.checked !== from.defaultChecked) to.checked = from.checked;
    }
  }

  var morphOptions = {
    onBeforeElUpdated: function (from, to) {
      // A stylesheet restyle refreshed is the same stylesheet.
      if (from.tagName === "LINK" && to.tagName === "LINK" && from.href && to.href &&
          plainHref(from.href) === plainHref(to.href)) {
        return false;
      }
      if (from.hasAttribute(MARK)) return false;
      keepInput(from, to);
      return true;
    },
    onBeforeNodeDiscarded: function (node) {
      return !(node.nodeType === 1 && node.hasAttribute(MARK));
    }
  };

  // Fetches the page again and morphs the open one into it; anything that
  // cannot be morphed reloads.
  function update(d) {
    var started = now();
    fetch(location.href, {cache: "no-store", credentials: "same-origin"})
      .then(function (res) {
        var type = res.headers.get("Content-Type") || "";
        if ((!res.ok && res.status !== 404) || type.indexOf("text/html") !== 0) throw new Error("not a page");
        return res.text();
      })
      .then(function (html) {
        var fetched = now();
        var doc = new DOMParser().parseFromString(html, "text/html");
        if (!window.morphdom || headScripts(doc) !== servedScripts) throw new Error("reload");
        doc.querySelectorAll("script").forEach(function (s) { if (isOwnScript(s)) s.remove(); });
        window.morphdom(document.head, doc.head, morphOptions);
        window.morphdom(document.body, doc.body, morphOptions);
        // Code the page's highlighter coloured comes back plain: colour it again.
        if (window.Prism && typeof window.Prism.highlightAll === "function") window.Prism.highlightAll();
        overlay(d.messages);
        timings.updates += 1;
        timings.event = started;
        timings.fetched = fetched;
        timings.morphed = now();
      })
      .catch(function () { location.reload(); });
  }

  // Two ids of the same server run?
  function sameRun(a, b) {
    return a.split("-")[0] === b.split("-")[0];
  }

  function connect() {
    var es = new EventSource(path);
    es.addEventListener("state", function (e) {
      var d = JSON.parse(e.data);
      // A later rebuild of the same run happened while the page was away.
      if (sameRun(d.id, id) && d.id !== id) {
        location.reload();
        return;
      }
      id = d.id;
      overlay(d.messages);
    });
    es.addEventListener("rebuild", function (e) {
      var d = JSON.parse(e.data);
      id = d.id;
      if (d.css) {
        restyle();
        overlay(d.messages);
      } else if (morphUrl) {
        update(d);
      } else {
        location.reload();
      }
    });
    es.onerror = function () {
      es.close();
      setTimeout(connect, 1000);
    };
  }

  if (morphUrl && !window.morphdom) {
    var lib = document.createElement("script");
    lib.src = morphUrl;
    lib.setAttribute(MARK, "");
    document.head.appendChild(lib);
  }
  connect();
})
