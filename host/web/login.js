// The page's login to flumen-host's HTTP servers: the answer to the
// challenge of a 401 (its WWW-Authenticate), Digest (MD5, with or without
// qop=auth) or Basic, whichever the server asks for. A page of another
// origin cannot have the browser answer a Digest challenge for it, so the
// page writes the Authorization header itself.
//
// A request goes out with the answer to the last challenge taken; a 401
// brings a new one (a connection of the server not yet logged in, or a
// nonce past its lifetime), which the request is sent again with, once.
// Nothing here logs: the password stays in this closure.
'use strict';
(function (exports) {
  const maxHeader = 4096; // characters of a WWW-Authenticate value read
  const maxParams = 32;   // parameters kept per challenge

  const tokenChar = /[!#$%&'*+\-.^_`|~0-9A-Za-z]/;
  const token68 = /^[A-Za-z0-9\-._~+/]+=*(?=[ \t]*(,|$))/;

  // The challenges of a WWW-Authenticate value (several header lines come
  // joined by commas): [{ scheme (lower case), params: { name: value } }].
  function parseChallenges(text) {
    const s = String(text || '').slice(0, maxHeader);
    const out = [];
    let at = 0;
    const skip = (chars) => { while (at < s.length && chars.includes(s[at])) ++at; };
    const readToken = () => {
      const from = at;
      while (at < s.length && tokenChar.test(s[at])) ++at;
      return s.slice(from, at);
    };
    const readQuoted = () => {
      let value = '';
      for (++at; at < s.length; ++at) {
        if (s[at] === '\\' && at + 1 < s.length) value += s[++at];
        else if (s[at] === '"') { ++at; return value; }
        else value += s[at];
      }
      return value;
    };
    let current = null;
    while (at < s.length) {
      skip(' \t,');
      const from = at;
      const name = readToken();
      if (!name) { ++at; continue; } // a character no challenge has: passed over
      skip(' \t');
      if (s[at] === '=') {
        ++at;
        skip(' \t');
        const value = s[at] === '"' ? readQuoted() : readToken();
        if (current && Object.keys(current.params).length < maxParams) current.params[name.toLowerCase()] = value;
        continue;
      }
      at = from + name.length;
      current = { scheme: name.toLowerCase(), params: Object.create(null) };
      out.push(current);
      skip(' \t');
      const blob = token68.exec(s.slice(at));
      if (blob) { current.token68 = blob[0]; at += blob[0].length; }
    }
    return out;
  }

  // A Basic answer: the account in UTF-8, Base64.
  const basicValue = (user, password) => 'Basic ' + btoa(unescape(encodeURIComponent(user + ':' + password)));

  const quote = (value) => '"' + String(value).replace(/[\\"]/g, (c) => '\\' + c) + '"';

  function randomHex(bytes) {
    const drawn = new Uint8Array(bytes);
    globalThis.crypto.getRandomValues(drawn);
    return Array.from(drawn, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The request URI a Digest answer covers: what the browser sends on the
  // request line (path and query).
  function requestUri(url) {
    const parsed = new URL(url);
    return parsed.pathname + parsed.search;
  }

  // A Digest challenge this page can answer: MD5 (named or not), and qop
  // absent or offering auth. Its qop, or null when it cannot be answered.
  function digestQop(challenge) {
    const algorithm = challenge.params.algorithm;
    if (algorithm !== undefined && algorithm.toUpperCase() !== 'MD5') return null;
    if (challenge.params.nonce === undefined || challenge.params.realm === undefined) return null;
    if (challenge.params.qop === undefined) return '';
    return challenge.params.qop.split(',').map((q) => q.trim().toLowerCase()).includes('auth') ? 'auth' : null;
  }

  // user, password: the account; md5: text -> lower-case hexadecimal MD5
  // of its UTF-8 bytes; cnonce: () -> a fresh client nonce (random by
  // default; a test gives fixed ones).
  function makeLogin(user, password, md5, cnonce) {
    const newCnonce = cnonce || (() => randomHex(16));
    let taken = null; // { scheme: 'digest', params, qop } or { scheme: 'basic' }
    let count = 0;    // requests answered with the current nonce (qop=auth)
    let why = '';

    return {
      // Takes the challenges of a 401's WWW-Authenticate value: true when
      // one can be answered (Digest before Basic); the next requests are
      // answered with it.
      challenged(header) {
        // Nothing to answer with: say what the address lacks, so that a
        // missing password is not taken for a wrong one.
        if (!user) {
          why = 'a login, and the address gives no user= (add &user=NAME&password=PW)';
          return false;
        }
        if (!password) {
          why = 'a password, and the address gives none (add &password=PW)';
          return false;
        }
        const challenges = parseChallenges(header);
        const digest = challenges.find((c) => c.scheme === 'digest' && digestQop(c) !== null);
        const basic = challenges.find((c) => c.scheme === 'basic');
        if (digest) {
          if (!taken || taken.scheme !== 'digest' || taken.params.nonce !== digest.params.nonce) count = 0;
          taken = { scheme: 'digest', params: digest.params, qop: digestQop(digest) };
        } else if (basic) {
          taken = { scheme: 'basic' };
        } else {
          why = challenges.length ? 'a login this page cannot give (' +
                challenges.map((c) => c.scheme + (c.params.algorithm ? ' ' + c.params.algorithm : '')).join(', ') + ')'
                                  : 'no challenge it can read';
          return false;
        }
        why = '';
        return true;
      },
      // The Authorization value of a request, or '' before any challenge
      // was taken. With qop every call counts the nonce's nc up.
      authorization(method, url) {
        if (!taken) return '';
        if (taken.scheme === 'basic') return basicValue(user, password);
        const p = taken.params;
        const uri = requestUri(url);
        const ha1 = md5(user + ':' + p.realm + ':' + password);
        const ha2 = md5(method + ':' + uri);
        let value = 'Digest username=' + quote(user) + ', realm=' + quote(p.realm) + ', nonce=' + quote(p.nonce) +
                    ', uri=' + quote(uri);
        let response;
        if (taken.qop) {
          ++count;
          const nc = count.toString(16).padStart(8, '0');
          const cn = newCnonce();
          response = md5([ha1, p.nonce, nc, cn, taken.qop, ha2].join(':'));
          value += ', qop=' + taken.qop + ', nc=' + nc + ', cnonce=' + quote(cn);
        } else {
          response = md5([ha1, p.nonce, ha2].join(':'));
        }
        value += ', response=' + quote(response);
        if (p.algorithm !== undefined) value += ', algorithm=' + p.algorithm;
        if (p.opaque !== undefined) value += ', opaque=' + quote(p.opaque);
        return value;
      },
      // Why the last challenge could not be answered ('' when it could).
      why() { return why; },
    };
  }

  exports.basicValue = basicValue;
  exports.parseChallenges = parseChallenges;
  exports.makeLogin = makeLogin;
})(typeof module === 'object' && module.exports ? module.exports : (globalThis.PageLogin = {}));
