// test-label: peer
// The "MY" store over files made by the openssl tool, as a user would put them there.
#include "platform/tls/CertificateStore.h"

#include "platform/files/Paths.h"

#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the openssl tool quietly; true when it succeeded.
bool openssl(std::vector<std::string> arguments) {
    // The list is a copy, so the program's name can go in front without changing the caller's
    // arguments.
    arguments.insert(arguments.begin(), "openssl");
    return runQuietly(std::move(arguments));
}

// Returns the file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content. The stream closes at the end of the statement, so the openssl tool
// can read the whole file right after.
void writeAll(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Keeps two kinds of folder. The work folder is shared by the suite and holds authorities, keys
// and issued certificates under their stems; each test has its own store folder below it, so a
// store sees only what its test put there. The usual path is authority, then issue, then pkcs12,
// each reading the files the one before it left.
class CertificateStoreTest : public testing::Test {
protected:
    // Runs once before the first test, because every certificate issued later is signed with the
    // files of one of these two authorities.
    static void SetUpTestSuite() {
        work = platform::Paths::root() + "/store-test";
        fs::create_directories(work);
        ASSERT_TRUE(authority("ca", "Store CA"));
        ASSERT_TRUE(authority("other-ca", "Other CA"));
    }

    void SetUp() override {
        store = work + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(store);
    }

    // Makes a self-signed authority as <stem>.pem and <stem>.key in the work folder. The
    // extensions mark it as allowed to sign certificates, and -nodes leaves the key unencrypted so
    // that the tool never asks for a passphrase.
    static bool authority(const std::string& stem, const std::string& name) {
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", work + "/" + stem + ".key", "-out", work + "/" + stem + ".pem", "-subj",
                        "/O=Store Test/CN=" + name, "-days", "2", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    }

    // Issues a certificate for commonName by the authority; usage "" gives no extended key usage.
    // Leaves <stem>.pem and <stem>.key in the work folder.
    static bool issue(const std::string& stem, const std::string& commonName, const std::string& usage,
                      const std::string& by = "ca") {
        const std::string base = work + "/" + stem;
        // The signing step below reads the extensions from this file. With an empty usage the
        // extendedKeyUsage line is left out altogether, which means no restriction, not an empty
        // list.
        writeAll(base + ".ext", usage.empty()
                                    ? "basicConstraints=CA:FALSE\n"
                                    : "basicConstraints=CA:FALSE\nextendedKeyUsage=" + usage + "\n");
        // Counts on across tests, so no two certificates issued in one run share a serial number;
        // the first gets 101. The signing starts only if the key and the request were made.
        static int serial = 100;
        return openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", base + ".key", "-out", base + ".csr", "-subj",
                        "/O=Store Test/CN=" + commonName}) &&
               openssl({"x509", "-req", "-in", base + ".csr", "-CA", work + "/" + by + ".pem", "-CAkey",
                        work + "/" + by + ".key", "-set_serial", std::to_string(++serial), "-days", "2",
                        "-out", base + ".pem", "-extfile", base + ".ext"});
    }

    // A PKCS#12 file with an empty password in the store; friendlyName "" gives none.
    bool pkcs12(const std::string& stem, const std::string& file, const std::string& friendlyName,
                const std::string& by = "ca") {
        // The certificate must already be issued, and by must name the authority that signed it:
        // -certfile puts that authority's certificate into the file, where the tests expect it as
        // the entry's chain.
        std::vector<std::string> arguments = {"pkcs12",    "-export",
                                              "-in",       work + "/" + stem + ".pem",
                                              "-inkey",    work + "/" + stem + ".key",
                                              "-certfile", work + "/" + by + ".pem",
                                              "-passout",  "pass:",
                                              "-out",      store + "/" + file};
        // Without -name the file carries no friendly name at all, which is the case where the
        // store has to fall back to the common name.
        if (!friendlyName.empty()) {
            arguments.push_back("-name");
            arguments.push_back(friendlyName);
        }
        return openssl(arguments);
    }

    // Gives the subject names of certificates in the work folder in DER, the form in which a TLS
    // server lists the authorities it accepts.
    std::vector<std::string> issuerNames(std::initializer_list<const char*> stems) {
        std::vector<std::string> names;
        for (const char* stem : stems)
            names.push_back(platform::Certificate::fromPemFile(work + "/" + stem + ".pem").subjectNameDer());
        return names;
    }

    // Keeps the order of the entries, so comparing the result checks the sorting as well as the
    // selection.
    static std::vector<std::string>
    friendlyNames(const std::vector<platform::CertificateStoreEntry>& entries) {
        std::vector<std::string> names;
        for (const auto& entry : entries)
            names.push_back(entry.friendlyName);
        return names;
    }

    // Static because SetUpTestSuite fills it before any fixture object exists.
    static std::string work;
    std::string store;
};

std::string CertificateStoreTest::work;

TEST_F(CertificateStoreTest, NamesComeFromTheFriendlyNameElseTheCommonName) {
    ASSERT_TRUE(issue("named", "named-cn", "clientAuth"));
    ASSERT_TRUE(issue("unnamed", "unnamed-cn", "clientAuth"));
    ASSERT_TRUE(issue("umlaut", "umlaut-cn", "clientAuth"));
    ASSERT_TRUE(pkcs12("named", "1.p12", "Friendly Name"));
    ASSERT_TRUE(pkcs12("unnamed", "2.pfx", ""));
    // PKCS#12 stores friendly names as UTF-16, so this one shows that they come back as UTF-8. The
    // capital P in the ending must not keep the file out.
    ASSERT_TRUE(pkcs12("umlaut", "3.P12", "Zoë Müller"));
    // Key before certificate, and the issuer's certificate after it, in one PEM file.
    writeAll(store + "/4.pem",
             readAll(work + "/named.key") + readAll(work + "/named.pem") + readAll(work + "/ca.pem"));
    writeAll(store + "/5.txt", readAll(work + "/named.pem")); // not a store file
    // The ending is right but the content is not, so the file must be passed over without losing
    // the others.
    writeAll(store + "/6.p12", "not a PKCS#12 file");

    // Four of the six files give an entry, in the order of their file names.
    const std::vector<platform::CertificateStoreEntry> entries = platform::CertificateStore(store).list();
    EXPECT_EQ(friendlyNames(entries),
              (std::vector<std::string>{"Friendly Name", "unnamed-cn", "Zoë Müller", "named-cn"}));
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.key) << entry.file;
        EXPECT_EQ(entry.certificate.issuer(), "CN=Store CA,O=Store Test") << entry.file;
        // The chain holds the issuer without the entry's own certificate. The check stops the test
        // on a mismatch, because element 0 is read next.
        ASSERT_EQ(entry.chain.size(), 1u) << entry.file;
        EXPECT_EQ(entry.chain[0].subject(), "CN=Store CA,O=Store Test");
    }
    // The comparison of names above lets the test go on after a failure, so the size is made
    // certain before entries[3] is read.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].certificate.commonName(), "named-cn") << "the certificate the key belongs to";
}

TEST_F(CertificateStoreTest, ClientCertificatesOfTheListedAuthoritiesInNameOrder) {
    struct Row {
        const char* stem;
        const char* usage;
        const char* by;
        const char* friendlyName;
    };
    // Only "server" is unfit for a client, as its usages lack clientAuth. "any" names no usage and
    // is accepted, and "both" has clientAuth as one of two. "foreign" is fit but comes from the
    // other authority, so it appears only when that one is listed or the list is empty.
    const Row rows[] = {
        {"client", "clientAuth", "ca", "b client"},
        {"both", "serverAuth,clientAuth", "ca", "B both"},
        {"any", "", "ca", "a no usage"},
        {"server", "serverAuth", "ca", "server only"},
        {"foreign", "clientAuth", "other-ca", "c other authority"},
    };
    for (const Row& row : rows) {
        // issue has to come first, since pkcs12 packs the .pem and .key files it leaves.
        ASSERT_TRUE(issue(row.stem, std::string(row.stem) + "-cn", row.usage, row.by));
        ASSERT_TRUE(pkcs12(row.stem, std::string(row.stem) + ".p12", row.friendlyName, row.by));
    }
    // A certificate without its key cannot authenticate anyone.
    writeAll(store + "/keyless.pem", readAll(work + "/client.pem"));

    // Created after all files are in place; the lookups below differ only in the authorities they
    // pass.
    const platform::CertificateStore certificates(store);
    // Ordered as UTF-16 text: capitals first.
    EXPECT_EQ(friendlyNames(certificates.findClientCertificates(issuerNames({"ca"}))),
              (std::vector<std::string>{"B both", "a no usage", "b client"}));
    EXPECT_EQ(friendlyNames(certificates.findClientCertificates(issuerNames({"other-ca"}))),
              (std::vector<std::string>{"c other authority"}));
    EXPECT_EQ(friendlyNames(certificates.findClientCertificates(issuerNames({"ca", "other-ca"}))),
              (std::vector<std::string>{"B both", "a no usage", "b client", "c other authority"}));
    EXPECT_EQ(friendlyNames(certificates.findClientCertificates({})),
              (std::vector<std::string>{"B both", "a no usage", "b client", "c other authority"}))
        << "an empty list accepts every authority";
    // A list that matches nobody gives nothing, unlike the empty list above, which sets no
    // condition.
    EXPECT_TRUE(certificates.findClientCertificates({"not a DER name"}).empty());
}

TEST_F(CertificateStoreTest, OfTwoCertificatesWithOneNameTheLaterFileIsKept) {
    ASSERT_TRUE(issue("first", "first-cn", "clientAuth"));
    ASSERT_TRUE(issue("second", "second-cn", "clientAuth"));
    // The friendly names are equal while the common names differ, so the common name shows which
    // certificate survived. a.p12 sorts before b.p12, and the later one replaces it.
    ASSERT_TRUE(pkcs12("first", "a.p12", "Same"));
    ASSERT_TRUE(pkcs12("second", "b.p12", "Same"));
    const auto found = platform::CertificateStore(store).findClientCertificates({});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].certificate.commonName(), "second-cn");
    EXPECT_EQ(found[0].file, store + "/b.p12");
}

TEST_F(CertificateStoreTest, TheUsersStoreIsTheFolderOfPaths) {
    // Without an argument the store takes the folder from Paths, and it must be open although this
    // test creates nothing there.
    const platform::CertificateStore mine;
    EXPECT_EQ(mine.folder(), platform::Paths::certificateStoreFolder());
    EXPECT_TRUE(mine.isOpen());
    // A folder that does not exist is reported by isOpen, and listing it gives an empty result,
    // not an exception.
    const platform::CertificateStore missing(store + "/missing");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.list().empty());
}

} // namespace
