// What the release suite asks of npm's CycloneDX tools, as JSON on standard output:
//   validate FILE   the strict validator's errors for a CycloneDX 1.6 document (null: none)
//   purls JSON      given [purls, {file: [[name, version, arch], ...]}], each purl as
//                   packageurl-js writes it again, and each file's Debian packages as purls
"use strict";
const [what, argument] = process.argv.slice(2);

if (what === "validate") {
  const { Validation } = require("@cyclonedx/cyclonedx-library");
  const text = require("fs").readFileSync(argument, "utf8");
  new Validation.JsonStrictValidator("1.6").validate(text)
    .then((errors) => console.log(JSON.stringify(errors)));
} else if (what === "purls") {
  const { PackageURL } = require("packageurl-js");
  const [purls, needed] = JSON.parse(argument);
  const debian = ([name, version, arch]) =>
    new PackageURL("deb", "debian", name, version, { arch, distro: "debian-12" }).toString();
  console.log(JSON.stringify([
    purls.map((purl) => PackageURL.fromString(purl).toString()),
    Object.fromEntries(Object.entries(needed)
      .map(([deb, packages]) => [deb, packages.map(debian).sort()])),
  ]));
} else {
  console.error(`usage: bom-checks.js validate FILE | purls JSON (not ${what})`);
  process.exit(2);
}
