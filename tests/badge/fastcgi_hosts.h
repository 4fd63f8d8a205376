// The hosts the FastCGI mode's tests answer for on the fake platform, and
// what a fresh process answers for each.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fake/fake_platform.h"
#include "templates/embedded_templates.h"
#include "tests/support/embedded_files.h"
#include "tests/support/preview_hosts.h"

// The committed preview badges (docs/badge-*.gif), which fresh processes
// answer with for the hosts below (tests/tools/preview and tests/badge check that).
extern const EmbeddedFile committedPreviews[];
extern const int committedPreviews_count;

namespace fastcgi_hosts {

inline const std::string header = "Content-type: Image/gif\r\n\r\n";

enum Host { protectedHost, notInstalled, stale, notRunning, notEnabled, missingTemplate, brokenTemplate };

// A fresh fake platform set up as host, with the FastCGI listener given.
inline void setUpHost(Host host) {
    // The five badges' hosts are the previews' (tools/preview), in the same
    // order; the two broken-template hosts have nothing installed.
    const Host previewHost = host < missingTemplate ? host : notInstalled;
    preview_hosts::setUpPreviewHost(preview_hosts::previews[previewHost]);
    fakePlatform.fastcgiListener = true;
    switch (host) {
    case missingTemplate: fakePlatform.hiddenResource = "#103"; break;
    case brokenTemplate: {
        // The warning template cut inside its fifth frame: the decode makes
        // frames, then fails and gives them back.
        fakePlatform.replacedResource = "#103";
        for (int i = 0; i < embeddedTemplateCount; i++) {
            if (std::string(embeddedTemplates[i].resourceName) != "#103") continue;
            const uint8_t* data = embeddedTemplates[i].data;
            fakePlatform.replacementBytes.assign(data, data + embeddedTemplates[i].size * 2 / 5);
        }
        break;
    }
    default: break;  // a preview's host, set up above
    }
}

// What a fresh process answers for host at the previews' clock: the header
// and the preview, or the error line.
inline std::string expectedStdout(Host host) {
    if (host >= missingTemplate) return "";
    const EmbeddedFile* file = findEmbeddedFile(committedPreviews, committedPreviews_count,
                                                preview_hosts::previews[host].fileName);
    if (!file) return "(no " + std::string(preview_hosts::previews[host].fileName) + " compiled in)";
    return header + std::string(reinterpret_cast<const char*>(file->data), file->size);
}

}  // namespace fastcgi_hosts
