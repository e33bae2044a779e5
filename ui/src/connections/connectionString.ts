// Turns a MongoDB connection string into the form's fields and back.

export interface UriParts {
  srv: boolean;
  hosts: string;
  username: string;
  password: string;
  database: string;
  params: [string, string][];
}

export const DEFAULT_HOST = "localhost:27017";
export const DEFAULT_URI = `mongodb://${DEFAULT_HOST}`;

const SHAPE = /^(mongodb(?:\+srv)?):\/\/([^/?]*)(\/[^?]*)?(\?.*)?$/s;

// A part whose escapes are not valid UTF-8 stays as written, so nothing typed is lost.
export function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// encodeURIComponent leaves exactly letters, digits and - _ . ! ~ * ' ( ) alone. A lone
// surrogate cannot be encoded; it goes out as U+FFFD rather than failing the whole string.
function encode(text: string): string {
  return encodeURIComponent(text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD"));
}

export function parseUri(text: string): UriParts | null {
  const m = SHAPE.exec(text.trim());
  if (!m) return null;
  const [, scheme, authority, path = "", query = ""] = m;
  const at = authority.lastIndexOf("@");
  const userInfo = at >= 0 ? authority.slice(0, at) : null;
  const hosts = at >= 0 ? authority.slice(at + 1) : authority;
  let username = "";
  let password = "";
  if (userInfo !== null) {
    const colon = userInfo.indexOf(":");
    username = decode(colon >= 0 ? userInfo.slice(0, colon) : userInfo);
    password = colon >= 0 ? decode(userInfo.slice(colon + 1)) : "";
  }
  const params: [string, string][] = [];
  for (const piece of query.slice(1).split("&")) {
    if (!piece) continue;
    const eq = piece.indexOf("=");
    params.push(eq >= 0 ? [piece.slice(0, eq), decode(piece.slice(eq + 1))] : [piece, ""]);
  }
  return { srv: scheme === "mongodb+srv", hosts, username, password, database: path.slice(1), params };
}

export function buildUri(p: UriParts): string {
  let out = p.srv ? "mongodb+srv://" : "mongodb://";
  if (p.username) {
    out += encode(p.username);
    if (p.password) out += ":" + encode(p.password);
    out += "@";
  }
  out += p.hosts || DEFAULT_HOST;
  const options = p.params.filter(([name, value]) => name !== "" && value !== "");
  if (p.database || options.length > 0) out += "/" + p.database;
  if (options.length > 0) out += "?" + options.map(([name, value]) => `${name}=${encode(value)}`).join("&");
  return out;
}

export function getParam(p: UriParts, name: string): string {
  const lower = name.toLowerCase();
  return p.params.find(([n]) => n.toLowerCase() === lower)?.[1] ?? "";
}

export function setParam(p: UriParts, name: string, value: string): UriParts {
  const lower = name.toLowerCase();
  const params = p.params.filter(([n]) => n.toLowerCase() !== lower);
  if (value !== "") params.push([name, value]);
  return { ...p, params };
}

// The options whose values are passwords (the back end keeps them in the vault; a saved string
// holds "****" in their place).
const SECRET_OPTIONS = new Set(["tlscertificatekeyfilepassword", "sslclientcertificatekeypassword", "sslpemkeypassword", "proxypassword"]);

// The string with the values of the options that carry passwords shown as "****". The options
// start at the first "?" after the user information (which may hold one unescaped).
function maskOptions(uri: string): string {
  const start = uri.indexOf("://");
  if (start < 0) return uri;
  const slash = uri.indexOf("/", start + 3);
  const at = uri.lastIndexOf("@", slash < 0 ? uri.length : slash);
  const q = uri.indexOf("?", Math.max(start + 3, at));
  if (q < 0) return uri;
  const params = uri.slice(q + 1).split("&").map((piece) => {
    const eq = piece.indexOf("=");
    return eq > 0 && eq < piece.length - 1 && SECRET_OPTIONS.has(piece.slice(0, eq).toLowerCase()) ? piece.slice(0, eq + 1) + "****" : piece;
  });
  return uri.slice(0, q + 1) + params.join("&");
}

/** The string with its password and the values of the options that carry passwords shown as
 * "****", for lists. Only the authority holds a password: an "@" among the options (an
 * application name, a file path) is no end of one. */
export function maskPassword(uri: string): string {
  return maskOptions(uri.replace(/:\/\/([^:/?@]*):([^/?]*)@/, "://$1:****@"));
}

/** The string with the whole password, as the parser reads it, and the values of the options
 * that carry passwords shown as "****" (for the form). */
export function hidePassword(uri: string): string {
  const m = /^(\s*mongodb(?:\+srv)?:\/\/)([^/?]*)/s.exec(uri);
  if (!m) return uri;
  const authority = m[2];
  const at = authority.lastIndexOf("@");
  const colon = authority.indexOf(":");
  if (at < 0 || colon < 0 || colon > at || colon === at - 1) return maskOptions(uri);
  return maskOptions(m[1] + authority.slice(0, colon + 1) + "****" + uri.slice(m[1].length + at));
}

/** Whether the string names a user as the back end reads it: something before the last "@" ahead
 * of the first "/" (a stored password is kept only for such a string). */
export function hasUser(uri: string): boolean {
  const start = uri.indexOf("://");
  if (start < 0) return false;
  const rest = uri.slice(start + 3);
  const slash = rest.indexOf("/");
  return (slash < 0 ? rest : rest.slice(0, slash)).lastIndexOf("@") > 0;
}

/** Whether the string carries a password (as the parser reads it). */
export function hasPassword(uri: string): boolean {
  return (parseUri(uri)?.password ?? "") !== "";
}

/** Whether the form has something to hide: a password or a value of an option that carries one. */
export function hasSecret(uri: string): boolean {
  return hasPassword(uri) || maskOptions(uri) !== uri;
}
