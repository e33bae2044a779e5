import { describe, expect, it } from "vitest";
import { buildUri, getParam, hasUser, hidePassword, maskPassword, parseUri, setParam, type UriParts } from "../connections/connectionString";

const parts = (p: Partial<UriParts>): UriParts => ({
  srv: false,
  hosts: "",
  username: "",
  password: "",
  database: "",
  params: [],
  ...p,
});

describe("connection-string parser and builder", () => {
  // [typed string, what the parser reads, the builder's normal form of it]
  const cases: [string, UriParts, string][] = [
    ["mongodb://localhost:27017", parts({ hosts: "localhost:27017" }), "mongodb://localhost:27017"],
    [
      "  mongodb://a:1,b:2,c:3/?replicaSet=rs0&readPreference=secondary \n",
      parts({ hosts: "a:1,b:2,c:3", params: [["replicaSet", "rs0"], ["readPreference", "secondary"]] }),
      "mongodb://a:1,b:2,c:3/?replicaSet=rs0&readPreference=secondary",
    ],
    [
      "mongodb+srv://u:p@cluster0.example.net/app?retryWrites=true&w=majority",
      parts({ srv: true, hosts: "cluster0.example.net", username: "u", password: "p", database: "app", params: [["retryWrites", "true"], ["w", "majority"]] }),
      "mongodb+srv://u:p@cluster0.example.net/app?retryWrites=true&w=majority",
    ],
    // Reserved characters in the password, encoded; the authority splits at its last "@".
    [
      "mongodb://admin:p%3Aa%40s%2Fs%25w@h:27017/?authSource=admin",
      parts({ hosts: "h:27017", username: "admin", password: "p:a@s/s%w", params: [["authSource", "admin"]] }),
      "mongodb://admin:p%3Aa%40s%2Fs%25w@h:27017/?authSource=admin",
    ],
    // An unencoded "@" and ":" in the password still read as the user meant.
    ["mongodb://u:a:b@c@h", parts({ hosts: "h", username: "u", password: "a:b@c" }), "mongodb://u:a%3Ab%40c@h"],
    [
      "mongodb://j%C3%BCrgen:%E5%AF%86%E7%A0%81%F0%9F%94%91@h",
      parts({ hosts: "h", username: "jürgen", password: "密码🔑" }),
      "mongodb://j%C3%BCrgen:%E5%AF%86%E7%A0%81%F0%9F%94%91@h",
    ],
    // Non-ASCII typed raw is encoded by the builder; "+" stays "+".
    ["mongodb://ñu:pä+ss@h", parts({ hosts: "h", username: "ñu", password: "pä+ss" }), "mongodb://%C3%B1u:p%C3%A4%2Bss@h"],
    // A user without password; an empty host list falls back to the local server.
    ["mongodb://alice@", parts({ username: "alice" }), "mongodb://alice@localhost:27017"],
    // Malformed escapes stay as written: in the user information and in a value.
    [
      "mongodb://u:100%@h/?appName=a%ZZb",
      parts({ hosts: "h", username: "u", password: "100%", params: [["appName", "a%ZZb"]] }),
      "mongodb://u:100%25@h/?appName=a%25ZZb",
    ],
    // Empty pieces skipped; a name without "=" has an empty value and the builder drops it.
    ["mongodb://h/db?&tls&&ssl=&w=1", parts({ hosts: "h", database: "db", params: [["tls", ""], ["ssl", ""], ["w", "1"]] }), "mongodb://h/db?w=1"],
    // Values keep "=" after the first one; the builder encodes what must be.
    [
      "mongodb://h/?authMechanismProperties=SERVICE_NAME:mongo,X=a b",
      parts({ hosts: "h", params: [["authMechanismProperties", "SERVICE_NAME:mongo,X=a b"]] }),
      "mongodb://h/?authMechanismProperties=SERVICE_NAME%3Amongo%2CX%3Da%20b",
    ],
    ["mongodb://h/?", parts({ hosts: "h", database: "" }), "mongodb://h"],
  ];

  it.each(cases)("%s", (typed, expected, normal) => {
    expect(parseUri(typed)).toEqual(expected);
    expect(buildUri(expected)).toBe(normal);
    // The normal form reads back to the same user, password and options, and is a fixed point.
    const again = parseUri(normal)!;
    expect([again.username, again.password, again.database]).toEqual([expected.username, expected.password, expected.database]);
    expect(again.params).toEqual(expected.params.filter(([, v]) => v !== ""));
    expect(buildUri(again)).toBe(normal);
  });

  it("refuses what is not a MongoDB connection string", () => {
    for (const text of ["", "localhost:27017", "http://h", "mongodb:/h", "MONGODB://h", "x mongodb://h", "mongodb+srv:h"]) {
      expect(parseUri(text), text).toBeNull();
    }
    // "/" inside the path is allowed; a query may follow the hosts directly.
    expect(parseUri("mongodb://h/a/b")?.database).toBe("a/b");
    expect(parseUri("mongodb://h?w=1")?.params).toEqual([["w", "1"]]);
  });
});

describe("connection-string options and mask", () => {
  it("reads options without regard to case and replaces every spelling when set", () => {
    const p = parseUri("mongodb://h/?TLS=true&w=1&tls=false")!;
    expect(getParam(p, "tls")).toBe("true");
    expect(getParam(p, "replicaSet")).toBe("");
    const on = setParam(p, "tls", "true");
    expect(on.params).toEqual([["w", "1"], ["tls", "true"]]);
    expect(buildUri(setParam(on, "TLS", ""))).toBe("mongodb://h/?w=1");
    // Appending to a string without a path adds the "/" before "?".
    expect(buildUri(setParam(parseUri("mongodb://h")!, "tls", "true"))).toBe("mongodb://h/?tls=true");
  });

  it("masks the first password only", () => {
    expect(maskPassword("mongodb://u:s3cr%40t@h/?x=mongodb://a:b@c")).toBe("mongodb://u:****@h/?x=mongodb://a:b@c");
    expect(maskPassword("mongodb://u@h")).toBe("mongodb://u@h");
    expect(maskPassword("mongodb://h:27017")).toBe("mongodb://h:27017");
    // An "@" after the hosts is no password's end, and the last "@" of the authority is.
    for (const plain of ["mongodb://h:27017/?appName=me@laptop", "mongodb://[::1]:27017/?appName=a@b", "mongodb://h:1?x=a@b"]) {
      expect(maskPassword(plain)).toBe(plain);
    }
    expect(maskPassword("mongodb://u:a:b@c@h:1/?x=a@b")).toBe("mongodb://u:****@h:1/?x=a@b");
  });

  it("masks the values of the options that carry passwords, as the password", () => {
    expect(maskPassword("mongodb://u:p@h/?tls=true&tlsCertificateKeyFilePassword=k3y&appName=a&PROXYPASSWORD=x%26y"))
      .toBe("mongodb://u:****@h/?tls=true&tlsCertificateKeyFilePassword=****&appName=a&PROXYPASSWORD=****");
    expect(maskPassword("mongodb://h/?sslPEMKeyPassword=a&sslClientCertificateKeyPassword=b&tlsCertificateKeyFile=/k.pem"))
      .toBe("mongodb://h/?sslPEMKeyPassword=****&sslClientCertificateKeyPassword=****&tlsCertificateKeyFile=/k.pem");
    // Only the options: a value or a name elsewhere that merely looks alike stays.
    for (const plain of ["mongodb://h/?appName=proxyPassword=x", "mongodb://h/?proxyPassword=", "mongodb://h/db?xproxyPassword=1"]) {
      expect(maskPassword(plain)).toBe(plain);
    }
  });

  it("finds a user where the back end does: before the last '@' ahead of the first '/'", () => {
    for (const uri of ["mongodb://u@h", "mongodb://u:p@h/", "mongodb://u:p?s@h/db", "mongodb+srv://ü@c/?x=1"]) expect(hasUser(uri), uri).toBe(true);
    for (const uri of ["mongodb://h", "mongodb://@h", "mongodb://h/?appName=a@b", "mongodb://h:1/x@y", "u@h"]) expect(hasUser(uri), uri).toBe(false);
  });

  it("hides the whole password in the form, unencoded '@' and ':' included", () => {
    expect(hidePassword("mongodb://u:a:b@c@h:1/?x=a@b")).toBe("mongodb://u:****@h:1/?x=a@b");
    expect(hidePassword("mongodb+srv://u:p@h")).toBe("mongodb+srv://u:****@h");
    for (const plain of ["mongodb://u@h", "mongodb://u:@h", "mongodb://h:27017", "mongodb://h/?a=b:c@d", "x://u:p@h"]) {
      expect(hidePassword(plain)).toBe(plain);
    }
    expect(hidePassword("mongodb://u:p@h/?proxyPassword=x&tls=true")).toBe("mongodb://u:****@h/?proxyPassword=****&tls=true");
    expect(hidePassword("mongodb://h/?tlsCertificateKeyFilePassword=k3y")).toBe("mongodb://h/?tlsCertificateKeyFilePassword=****");
  });
});
