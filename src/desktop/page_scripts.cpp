/*
 * Holds three JavaScript programs as constant text, each handed out by its own accessor. Each runs
 * as soon as it is evaluated and replaces page functions or adds a listener, and later calls go to
 * the native side as a prefixed command key with an argument object. The bridge function is looked
 * up at each call rather than kept from installation, so calls use whatever the window holds at
 * that moment. A missing bridge or one that throws becomes a rejected promise in the notification
 * and dialog scripts.
 */
#include "desktop/page_scripts.h"

namespace nilo::desktop {

namespace {

// Each script is one self-contained function expression: nothing leaks into
// the page's globals except what it means to replace, and any failure while
// installing is swallowed so that the page's own scripts still run.

constexpr std::string_view kNotification = R"JS((function () {
  'use strict';
  try {
    var PREFIX = 'plugin:notification|';
    var invoke = function (command, args) {
      var bridge = window.__NILO_INVOKE__;
      if (typeof bridge !== 'function') {
        return Promise.reject('native commands are not available in this document');
      }
      try {
        return Promise.resolve(bridge(PREFIX + command, args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    var ignore = function () {};

    var permission = 'default';
    // Set once requestPermission has answered: a later answer to the
    // start-of-page question is older news and must not overwrite it.
    var requested = false;

    var Base = typeof EventTarget === 'function' ? EventTarget : Object;
    class Notification extends Base {
      constructor(title, options) {
        super();
        if (arguments.length < 1) {
          throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
        }
        var text = String(title);
        var opts = options == null ? {} : Object(options);
        var read = function (name, fallback) {
          var v = opts[name];
          return v === undefined ? fallback : v;
        };
        this.title = text;
        this.dir = read('dir', 'auto');
        this.lang = read('lang', '');
        this.body = read('body', '');
        this.tag = read('tag', '');
        this.icon = read('icon', '');
        this.badge = read('badge', '');
        this.image = read('image', '');
        this.data = read('data', null);
        this.silent = read('silent', null);
        this.requireInteraction = Boolean(read('requireInteraction', false));
        this.onclick = null;
        this.onshow = null;
        this.onerror = null;
        this.onclose = null;
        invoke('notify', Object.assign({}, opts, { title: text })).catch(ignore);
      }
      close() {}
      static requestPermission() {
        return invoke('request_permission', {}).then(function (answer) {
          requested = true;
          permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
          return answer;
        });
      }
    }
    Object.defineProperty(Notification, 'permission', {
      enumerable: true,
      configurable: false,
      get: function () { return permission; },
      set: function () { throw new Error('Readonly property'); }
    });

    try {
      Object.defineProperty(window, 'Notification', {
        value: Notification, writable: true, configurable: true, enumerable: false
      });
    } catch (e) {
      window.Notification = Notification;
    }

    invoke('is_permission_granted', {}).then(function (granted) {
      if (requested) return;
      permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
    }, ignore);
  } catch (e) {}
})();
)JS";

// alert drops a rejection because it returns nothing through which the page could handle it.
// confirm passes the promise on, so callers have to await it before testing the answer. As confirm
// is async, a message whose conversion to text throws also ends as a rejection rather than a
// thrown error.
constexpr std::string_view kDialog = R"JS((function () {
  'use strict';
  try {
    var PREFIX = 'plugin:dialog|';
    var invoke = function (command, args) {
      var bridge = window.__NILO_INVOKE__;
      if (typeof bridge !== 'function') {
        return Promise.reject('native commands are not available in this document');
      }
      try {
        return Promise.resolve(bridge(PREFIX + command, args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    window.alert = function alert(message) {
      invoke('message', { message: String(message) }).catch(function () {});
    };
    window.confirm = async function confirm(message) {
      return invoke('confirm', { message: String(message) });
    };
  } catch (e) {}
})();
)JS";

// Listening on window in the bubble phase lets handlers on elements below run first, so their
// cancelling is seen here. composedPath runs from the innermost node outwards, so the first link
// found is the nearest; if that one does not qualify, outer links are not tried. The protocol keys
// carry the colon because URL.protocol does, and the own-property test keeps names inherited from
// Object.prototype from matching. preventDefault must stay after the bridge check, or a click that
// cannot be forwarded would do nothing.
constexpr std::string_view kLinkClick = R"JS((function () {
  'use strict';
  try {
    var isLink = function (node) {
      return (typeof HTMLAnchorElement === 'function' && node instanceof HTMLAnchorElement) ||
             (typeof HTMLAreaElement === 'function' && node instanceof HTMLAreaElement);
    };
    var OPENED = { 'http:': true, 'https:': true, 'mailto:': true, 'tel:': true };
    window.addEventListener('click', function (event) {
      try {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
        var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
        var link = null;
        for (var i = 0; i < path.length; i++) {
          if (isLink(path[i])) { link = path[i]; break; }
        }
        if (!link || !link.href) return;
        if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
        var url;
        try {
          url = new URL(link.href);
        } catch (e) {
          return;
        }
        if (!Object.prototype.hasOwnProperty.call(OPENED, url.protocol)) return;
        var bridge = window.__NILO_INVOKE__;
        // Without the bridge nothing could open the link: leave the click to
        // the web view rather than swallow it.
        if (typeof bridge !== 'function') return;
        event.preventDefault();
        Promise.resolve(bridge('plugin:opener|open_url', { url: url.href })).catch(function () {});
      } catch (e) {}
    });
  } catch (e) {}
})();
)JS";

}  // namespace

// Evaluating this text asks for the permission at once. The answer goes into a closure variable
// read by the permission getter, unless requestPermission has been answered by then: "granted"
// from a request survives a late false from the start question. Options are copied before the
// title, so the constructor's title wins over an option of the same name. The base class falls
// back to Object where EventTarget is not a function.
std::string_view notification_page_script() { return kNotification; }
std::string_view dialog_page_script() { return kDialog; }
std::string_view link_click_page_script() { return kLinkClick; }

}  // namespace nilo::desktop
