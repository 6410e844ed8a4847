#pragma once

#include <string>
#include <vector>

// The DHCP servers of the leases in the folders' files, one per lease: of dhclient's files (also
// NetworkManager's) the "dhcp-server-identifier" of each interface's last lease; of
// systemd-networkd's files their "SERVER_ADDRESS". Folders in the order given, files by name;
// what cannot be read is skipped.
std::vector<std::string> dhcpServersOfLeases(const std::vector<std::string>& folders);
