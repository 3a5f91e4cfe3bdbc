"use strict";
// Makes the release's CycloneDX 1.6 bill of materials with the CycloneDX library, of the
// facts that packaging/release.py gives on standard input as JSON, and writes it to
// standard output. Every file of the release is a component by its SHA-256, holding the
// Debian packages whose code is linked into it as components of its own; every Debian
// package is named by its package URL, with the SHA-256 that Debian's index gives its .deb,
// its licence, copyright and source; and every component is in the dependency graph: a file
// depends on what is linked into it, and a .deb on what it needs at run time. The bill names
// the commit it was made from and the tools that made it.

const CDX = require("@cyclonedx/cyclonedx-library");
const { PackageURL } = require("packageurl-js");

const { Enums, Models, Serialize } = CDX;
// The library's account of what CycloneDX 1.6 allows, which the bill is written by: 1.5
// has no source-distribution reference, which the library would drop.
const SCHEMA = CDX.Spec.Spec1dot6;
// The namespace of the properties that this project's bills give.
const OWN = "heap-explorer";

// purlOf: a Debian package's URL, of its binary package, or of its source.
function purlOf(one, distro, source) {
    return source
        ? new PackageURL("deb", "debian", one.source, one.sourceVersion,
            { arch: "source", distro })
        : new PackageURL("deb", "debian", one.name, one.version,
            { arch: one.architecture, distro });
}

// packageComponent: a Debian package as a component, under the given reference.
function packageComponent(one, ref, distro) {
    const component = new Models.Component(Enums.ComponentType.Library, one.name, {
        bomRef: ref,
        version: one.version,
        purl: purlOf(one, distro, false),
        supplier: new Models.OrganizationalEntity({ name: "Debian" }),
        copyright: one.copyright || undefined,
    });
    component.licenses.add(new Models.LicenseExpression(one.licence));
    if (one.sha256) {
        component.hashes.set(Enums.HashAlgorithm["SHA-256"], one.sha256);
    }
    component.externalReferences.add(new Models.ExternalReference(
        `https://snapshot.debian.org/package/${one.source}/${one.sourceVersion}/`,
        Enums.ExternalReferenceType.SourceDistribution,
        { comment: `Debian's source package ${purlOf(one, distro, true).toString()}` }));
    return component;
}

// bill: the bill of materials of the facts.
function bill(facts) {
    const [name, address] = facts.supplier.split(" <");
    const application = new Models.Component(Enums.ComponentType.Application, "heap-explorer", {
        bomRef: "heap-explorer",
        version: facts.version,
        copyright: facts.copyright,
        properties: new Models.PropertyRepository([
            new Models.Property(`${OWN}:commit`, facts.commit)]),
    });
    application.licenses.add(new Models.SpdxLicense("MIT"));
    const bom = new Models.Bom({
        serialNumber: facts.serial,
        metadata: new Models.Metadata({
            timestamp: new Date(facts.epoch * 1000),
            component: application,
            supplier: new Models.OrganizationalEntity({
                name,
                contact: new Models.OrganizationalContactRepository([
                    new Models.OrganizationalContact({ email: address.replace(/>$/, "") })]),
            }),
        }),
    });
    const library = require("@cyclonedx/cyclonedx-library/package.json");
    for (const [tool, version] of [[facts.tool, facts.version], [library.name, library.version],
        ["Node.js", process.versions.node]]) {
        bom.metadata.tools.components.add(new Models.Component(
            Enums.ComponentType.Application, tool, { version }));
    }
    const needed = new Map();
    for (const file of facts.files) {
        const ref = `file:${file.name}`;
        // A Debian package that the release carries is that package; every other file is
        // heap-explorer's.
        const component = file.package
            ? packageComponent(facts.packages[file.package], ref, facts.distro)
            : new Models.Component(Enums.ComponentType.File, file.name, {
                bomRef: ref,
                version: facts.version,
                supplier: bom.metadata.supplier,
                copyright: facts.copyright,
            });
        component.hashes.set(Enums.HashAlgorithm["SHA-256"], file.sha256);
        if (!file.package) {
            component.licenses.add(new Models.SpdxLicense("MIT"));
        }
        if (file.glibc) {
            // A program that uses the system's C library needs one at least as new as the
            // one it was linked with.
            component.properties.add(new Models.Property(`${OWN}:needs`,
                `the GNU C Library ${file.glibc} or later (libc.so.6)`));
        }
        for (const key of file.linked) {
            const inner = packageComponent(facts.packages[key],
                `${ref}#${purlOf(facts.packages[key], facts.distro, false).toString()}`,
                facts.distro);
            component.components.add(inner);
            component.dependencies.add(inner.bomRef);
        }
        for (const key of file.needs) {
            if (!needed.has(key)) {
                needed.set(key, packageComponent(facts.packages[key],
                    purlOf(facts.packages[key], facts.distro, false).toString(), facts.distro));
            }
            component.dependencies.add(needed.get(key).bomRef);
        }
        bom.components.add(component);
        application.dependencies.add(component.bomRef);
    }
    for (const component of needed.values()) {
        bom.components.add(component);
    }
    return bom;
}

// The library leaves out the dependsOn of a component that depends on nothing, as the
// schema allows; cdxgen's deep checks read such an entry as broken, so it gets an empty one.
const normalized = new Serialize.JSON.Normalize.Factory(SCHEMA).makeForBom()
    .normalize(bill(JSON.parse(require("fs").readFileSync(0, "utf8"))), { sortLists: true });
for (const dependency of normalized.dependencies || []) {
    dependency.dependsOn = dependency.dependsOn || [];
}
process.stdout.write(JSON.stringify(normalized, null, 2) + "\n");
