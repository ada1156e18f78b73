// Apple's names (macOS 10.12 and later) for what GNUstep still calls by the
// older ones, which Apple's SDK marks deprecated.
#pragma once

static const NSEventMask NSEventMaskAny = NSAnyEventMask;
static const NSEventType NSEventTypeKeyDown = NSKeyDown;
static const NSEventModifierFlags NSEventModifierFlagCommand = NSCommandKeyMask;
