#!/usr/bin/env python3
"""Stands in for codesign, xcrun, hdiutil and spctl (by the name it is run
under): appends its command line as one JSON line to $STAND_IN_LOG and does
just enough for the release script to go on; codesign refuses entitlements
that are no property list. notarytool answers with the
status in $STAND_IN_NOTARY_STATUS (default Accepted); its log holds the
issues in $STAND_IN_NOTARY_ISSUES (a JSON list, default none)."""
import json
import os
import plistlib
import sys

tool, args = os.path.basename(sys.argv[0]), sys.argv[1:]
with open(os.environ['STAND_IN_LOG'], 'a', encoding='utf-8') as log:
    log.write(json.dumps([tool, *args]) + '\n')
if tool == 'codesign' and '--entitlements' in args:
    # codesign refuses entitlements that are no property list.
    try:
        with open(args[args.index('--entitlements') + 1], 'rb') as f:
            plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError) as e:
        sys.exit(f'codesign: the entitlements cannot be read: {e}')
if tool == 'hdiutil' and args[:1] == ['create']:
    with open(args[args.index('-o') + 1], 'wb') as image:
        image.write(b'disk image')
if tool == 'xcrun' and args[:2] == ['notarytool', 'submit']:
    print(json.dumps({'id': '2d4f6a1e-0000-4000-8000-000000000000', 'message': 'Processing complete',
                      'status': os.environ.get('STAND_IN_NOTARY_STATUS', 'Accepted')}))
if tool == 'xcrun' and args[:2] == ['notarytool', 'log']:
    with open(args[-1], 'w', encoding='utf-8') as f:
        json.dump({'jobId': args[2], 'status': os.environ.get('STAND_IN_NOTARY_STATUS', 'Accepted'),
                   'issues': json.loads(os.environ.get('STAND_IN_NOTARY_ISSUES', 'null'))}, f)
