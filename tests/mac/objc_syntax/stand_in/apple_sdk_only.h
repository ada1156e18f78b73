// What the macOS files use of Apple's SDK that GNUstep lacks altogether,
// declared as Apple's SDK declares it (the Apple event codes as the numbers
// of their four characters).
#pragma once

typedef unsigned int FourCharCode;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
enum : AEEventClass { kCoreEventClass = 0x61657674 /* 'aevt' */ };
enum : AEEventID { kAEQuitApplication = 0x71756974 /* 'quit' */ };

@interface NSAppleEventManager (AppleSDK)
+ (NSAppleEventManager*)sharedAppleEventManager;
- (void)setEventHandler:(id)handler
            andSelector:(SEL)handleEventSelector
          forEventClass:(AEEventClass)eventClass
             andEventID:(AEEventID)eventID;
@end

@interface NSAlert (AppleSDK)
- (void)layout;
@end
