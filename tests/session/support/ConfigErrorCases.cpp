/*
 * Builds a table of configuration documents together with the error that each must produce. Small
 * helpers wrap element text into resources, rules and whole documents, so a case spells out little
 * more than the part that is broken. A row gives its label, document, code, detail key and detail
 * value, with a final true where the text is not well-formed XML. Some documents hold two faults
 * on purpose, and the expected error then fixes which check comes first.
 */
#include "session/support/ConfigErrorCases.h"

#include "session/support/ConfigTestSupport.h"
#include <string>
#include <vector>

// The attributes text follows type="dynamic" directly, so it must bring its own leading space. An
// empty string leaves the protocol out, which the missing protocol cases rely on.
std::string dynamicResource(const std::string& attributes, const std::string& items) {
    return "<Resource type=\"dynamic\"" + attributes + ">" + items + "</Resource>";
}

// Puts one valid static resource in front of the rules, so reading gets past the resource checks
// and the error comes from the elements under test. They become siblings of Resources, not
// children.
std::string withRules(const std::string& elements) {
    return "<ClientConfiguration><Resources>" + staticResource(kValidStaticItems) + "</Resources>" +
           elements + "</ClientConfiguration>";
}

// The codes separate the kinds of failure. 5030128 is text that does not parse, 5030117 a wrong
// document element and 5030118 a missing Resources. 5030125 names a parameter that is missing, or
// a resource type or static port with a bad value. 5030002 is an ip or a dynamic port that is
// present but bad; only the ip cases carry a detail. The last three rows cover rules, each with a
// code of its own.
std::vector<ConfigErrorCase> configErrorCases() {
    // Valid pieces shared by the cases, so a row can leave out or spoil one item while the others
    // hold.
    const std::string id = "<resource-id>h</resource-id>";
    // A valid address range: in the dynamic port cases the ip check passes and the port is what
    // fails.
    const std::string lan = "<ip>10.0.0.1-10.0.0.9</ip>";
    // Accepts any port, for rows whose fault lies in the id or the ip.
    const std::string anyPort = "<port>*</port>";
    // Several port numbers are picked so that their low 16 bits look usable: 65537 - 65536 = 1,
    // 65536022 - 1000 * 65536 = 22, and 99999999999 leaves 59391. A reader that narrowed the
    // number before checking its range would accept them. The rows with two faults fix the order
    // of checks: resource-id before a missing ip, a bad ip before a missing protocol, protocol
    // before a missing port, and the incoming rule's DROP first although the outgoing rule stands
    // ahead of it in the document.
    return {
        {"no markup", "just text", 5030128, nullptr, nullptr, true},
        {"mismatched closing tag", "<ClientConfiguration><Resources></ClientConfiguration>", 5030128, nullptr,
         nullptr, true},
        {"other document element", "<Configuration><Resources/></Configuration>", 5030117, nullptr, nullptr},
        {"no Resources", "<ClientConfiguration><Redirects/></ClientConfiguration>", 5030118, nullptr,
         nullptr},
        {"Resources without Resource", resourcesDocument(""), 5030125, "parameter", "Resource"},
        {"no type", resourcesDocument("<Resource>" + std::string(kValidStaticItems) + "</Resource>"), 5030125,
         "parameter", "resource-type"},
        {"unknown type",
         resourcesDocument("<Resource type=\"sctp\">" + std::string(kValidStaticItems) + "</Resource>"),
         5030125, "parameter", "resource-type"},
        {"static without resource-id (ip missing too)",
         resourcesDocument(staticResource("<resource-port>80</resource-port>")), 5030125, "parameter",
         "resource-id"},
        {"static without resource-port", resourcesDocument(staticResource(id + "<ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        {"static resource-port 0",
         resourcesDocument(staticResource(id + "<resource-port>0</resource-port><ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        {"static resource-port 65536",
         resourcesDocument(staticResource(id + "<resource-port>65536</resource-port><ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        // A port the document gives is a port as written, never one its number wraps to.
        {"static resource-port 65537 (would wrap to 1)",
         resourcesDocument(staticResource(id + "<resource-port>65537</resource-port><ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        {"static resource-port -1 (would wrap to 65535)",
         resourcesDocument(staticResource(id + "<resource-port>-1</resource-port><ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        {"static resource-port with text after it",
         resourcesDocument(staticResource(id + "<resource-port>80 http</resource-port><ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        {"static resource-port in hexadecimal",
         resourcesDocument(staticResource(id + "<resource-port>0x50</resource-port><ip>127.0.0.1</ip>")),
         5030125, "parameter", "resource-port"},
        {"static port far beyond 16 bits (would wrap to 59391)",
         resourcesDocument(staticResource(std::string(kValidStaticItems) + "<port>99999999999</port>")),
         5030125, "parameter", "port"},
        {"static port 65536022 (would wrap to 22)",
         resourcesDocument(staticResource(std::string(kValidStaticItems) + "<port>65536022</port>")), 5030125,
         "parameter", "port"},
        {"dynamic port 65537 (would wrap to 1)",
         resourcesDocument(dynamicResource(" protocol=\"udp\"", id + lan + "<port>65537</port>")), 5030002,
         nullptr, nullptr},
        {"dynamic port range to 65536 (would wrap to 0)",
         resourcesDocument(dynamicResource(" protocol=\"udp\"", id + lan + "<port>80-65536</port>")), 5030002,
         nullptr, nullptr},
        {"dynamic port range to no number",
         resourcesDocument(dynamicResource(" protocol=\"udp\"", id + lan + "<port>80-x</port>")), 5030002,
         nullptr, nullptr},
        {"static without ip", resourcesDocument(staticResource(id + "<resource-port>80</resource-port>")),
         5030125, "parameter", "ip"},
        {"static ip outside 127/8",
         resourcesDocument(staticResource(id + "<resource-port>80</resource-port><ip>10.0.0.1</ip>")),
         5030002, "client-ip", "10.0.0.1"},
        {"static ip not an address",
         resourcesDocument(staticResource(id + "<resource-port>80</resource-port><ip>localhost</ip>")),
         5030002, "client-ip", "localhost"},
        {"static port 0",
         resourcesDocument(staticResource(std::string(kValidStaticItems) + "<port>0</port>")), 5030125,
         "parameter", "port"},
        {"dynamic without resource-id",
         resourcesDocument(dynamicResource(" protocol=\"tcp\"", lan + anyPort)), 5030125, "parameter",
         "resource-id"},
        {"dynamic without ip", resourcesDocument(dynamicResource(" protocol=\"tcp\"", id + anyPort)), 5030125,
         "parameter", "ip"},
        {"dynamic ip part out of range",
         resourcesDocument(dynamicResource(" protocol=\"tcp\"", id + "<ip>10.0.0.300</ip>" + anyPort)),
         5030002, "ip", "10.0.0.300"},
        {"dynamic second ip part bad",
         resourcesDocument(dynamicResource(" protocol=\"tcp\"", id + "<ip>10.0.0.1-10.0.0.x</ip>" + anyPort)),
         5030002, "ip", "10.0.0.1-10.0.0.x"},
        {"dynamic bad ip before missing protocol",
         resourcesDocument(dynamicResource("", id + "<ip>a.b</ip>")), 5030002, "ip", "a.b"},
        {"dynamic without protocol (port missing too)", resourcesDocument(dynamicResource("", id + lan)),
         5030125, "parameter", "protocol"},
        {"dynamic without port", resourcesDocument(dynamicResource(" protocol=\"udp\"", id + lan)), 5030125,
         "parameter", "port"},
        {"dynamic port from 0",
         resourcesDocument(dynamicResource(" protocol=\"udp\"", id + lan + "<port>0-10</port>")), 5030002,
         nullptr, nullptr},
        {"dynamic port not a number",
         resourcesDocument(dynamicResource(" protocol=\"udp\"", id + lan + "<port>http</port>")), 5030002,
         nullptr, nullptr},
        {"rule without portset", withRules("<incoming-rule ipset=\"*\" protocol=\"TCP\" action=\"DENY\"/>"),
         5030159, "msg", "Missing 'portset' attribute"},
        {"incoming rule errors before outgoing ones",
         withRules("<outgoing-rule ipset=\"*\" portset=\"*\" protocol=\"ICMP\" action=\"DENY\"/>"
                   "<incoming-rule ipset=\"*\" portset=\"*\" protocol=\"TCP\" action=\"DROP\"/>"),
         5041001, "action", "DROP"},
        {"rule naming a device of no device element",
         withRules("<device key=\"browsers\" positive=\"true\"/>"
                   "<outgoing-rule device=\"browsers\" ipset=\"*\" portset=\"*\" protocol=\"TCP\" "
                   "action=\"DENY\"/>"),
         5041002, "devicekey", "browsers"},
    };
}
