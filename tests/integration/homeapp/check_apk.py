#!/usr/bin/env python3
"""Checks of the committed home-screen app, resources/orvane-home.apk, with the
real Android tools (Debian: aapt, apksigner, libsmali-java, zipalign, keytool).

usage: check_apk.py CASE --source REPO --work DIR
CASE: manifest | signature | classes | api_table | typecheck | rebuild
Exit 0 pass, 1 fail, 77 skipped (rebuild only, when the Android tools are absent).
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import zipfile

PACKAGE = 'app.orvane.home'
APP_CLASSES = [
    'Lapp/orvane/home/AppGrid;',
    'Lapp/orvane/home/DropIconView;',
    'Lapp/orvane/home/HideSystemBars;',
    'Lapp/orvane/home/HomeActivity;',
    'Lapp/orvane/home/LabelOrder;',
    'Lapp/orvane/home/OpenOnTap;',
    'Lapp/orvane/home/PackageChanges;',
]
BUILD_TOOLS = ['smali', 'aapt', 'zipalign', 'apksigner']

failures = []


def check(condition, what):
    print(('ok   ' if condition else 'FAIL ') + what)
    if not condition:
        failures.append(what)


def need(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print('FAIL missing tools: %s (scripts/install-deps.sh installs them)' % ' '.join(missing))
        sys.exit(1)


def run(*cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = done.stdout.decode('utf-8', 'replace')
    if done.returncode != 0:
        print(out)
        print('FAIL %s exited with %d' % (cmd[0], done.returncode))
        sys.exit(1)
    return out


# ---- aapt dump xmltree -> nested elements --------------------------------------
class Element:
    def __init__(self, name):
        self.name, self.attrs, self.children = name, {}, []

    def find_all(self, name):
        out = [self] if self.name == name else []
        for c in self.children:
            out += c.find_all(name)
        return out

    def child_names(self, name, attr='android:name'):
        return sorted(c.attrs.get(attr, '') for c in self.children if c.name == name)


ATTR = re.compile(r'A: ([\w:]+)(?:\(0x[0-9a-f]+\))?=(.*)$')


def attr_value(raw):
    m = re.match(r'"(.*)" \(Raw: ".*"\)$', raw)
    if m:
        return m.group(1)
    m = re.match(r'\(type 0x1[0-2]\)0x([0-9a-f]+)$', raw)
    if m:
        return int(m.group(1), 16)
    return raw


def parse_xmltree(text):
    root, stack = Element('#root'), []
    for line in text.splitlines():
        depth = len(line) - len(line.lstrip(' '))
        body = line.strip()
        if body.startswith('E: '):
            el = Element(body[3:].split(' ')[0])
            while stack and stack[-1][0] >= depth:
                stack.pop()
            (stack[-1][1] if stack else root).children.append(el)
            stack.append((depth, el))
        elif body.startswith('A: ') and stack:
            m = ATTR.match(body)
            if m:
                stack[-1][1].attrs[m.group(1)] = attr_value(m.group(2))
    return root


def case_manifest(apk, args):
    need('aapt')
    badging = run('aapt', 'dump', 'badging', apk)
    check(re.search(r"^package: name='app\.orvane\.home' versionCode='3' versionName='1\.1'", badging, re.M) is not None,
          'badging: package app.orvane.home, versionCode 3, versionName 1.1')
    check("sdkVersion:'30'" in badging.splitlines(), 'badging: minimum API level 30')
    check("targetSdkVersion:'34'" in badging.splitlines(), 'badging: target API level 34')
    check('uses-permission' not in badging, 'badging: no permissions')

    tree = parse_xmltree(run('aapt', 'dump', 'xmltree', apk, 'AndroidManifest.xml'))
    manifest = tree.find_all('manifest')
    check(len(manifest) == 1, 'xmltree: one manifest element')
    m = manifest[0]
    check(m.attrs.get('package') == PACKAGE, 'xmltree: package')
    check(m.attrs.get('android:versionCode') == 3, 'xmltree: versionCode 3 (the installer compares it)')
    check(m.attrs.get('android:versionName') == '1.1', 'xmltree: versionName 1.1')
    sdk = m.find_all('uses-sdk')
    check(len(sdk) == 1 and sdk[0].attrs.get('android:minSdkVersion') == 30
          and sdk[0].attrs.get('android:targetSdkVersion') == 34, 'xmltree: uses-sdk min 30, target 34')
    check(not m.find_all('uses-permission') and not m.find_all('permission'), 'xmltree: no permissions')

    queries = m.find_all('queries')
    intents = [i for q in queries for i in q.find_all('intent')]
    check(len(intents) == 1 and intents[0].child_names('action') == ['android.intent.action.MAIN']
          and intents[0].child_names('category') == ['android.intent.category.LAUNCHER'],
          'xmltree: one query, for MAIN with LAUNCHER')

    app = m.find_all('application')
    check(len(app) == 1, 'xmltree: one application')
    a = app[0]
    check(a.attrs.get('android:label') == '奥凡桌面', 'xmltree: label 奥凡桌面 as plain text')
    check(a.attrs.get('android:theme') == '@0x01030241', 'xmltree: theme Theme.Material.Light.NoActionBar')
    check(a.attrs.get('android:allowBackup') == 0, 'xmltree: allowBackup false')
    check('android:icon' not in a.attrs and 'android:roundIcon' not in a.attrs, 'xmltree: no icon')

    components = [c for c in a.children if c.name in ('activity', 'activity-alias', 'service', 'receiver', 'provider')]
    check([c.name for c in components] == ['activity'], 'xmltree: one component, an activity')
    act = components[0] if components else Element('activity')
    check(act.attrs.get('android:name') == '.HomeActivity', 'xmltree: activity .HomeActivity')
    check(act.attrs.get('android:exported') == 0xffffffff, 'xmltree: activity exported')
    check(act.attrs.get('android:stateNotNeeded') == 0xffffffff, 'xmltree: state not needed')
    check(act.attrs.get('android:launchMode') == 2, 'xmltree: launch mode singleTask')
    check('android:configChanges' not in act.attrs, 'xmltree: no configuration changes of its own')
    filters = act.find_all('intent-filter')
    check(len(filters) == 1 and filters[0].child_names('action') == ['android.intent.action.MAIN']
          and filters[0].child_names('category') == ['android.intent.category.DEFAULT', 'android.intent.category.HOME'],
          'xmltree: intent filter MAIN with HOME and DEFAULT')

    with zipfile.ZipFile(apk) as z:
        names = sorted(z.namelist())
    check([n for n in names if not n.startswith('META-INF/')] == ['AndroidManifest.xml', 'classes.dex'],
          'package holds only the manifest and the code (no resources)')


def keystore_sha256(source):
    ks = os.environ.get('ORVANE_HOME_KEYSTORE', os.path.join(source, 'home-launcher', 'dev-keystore.p12'))
    password = os.environ.get('ORVANE_HOME_KEYSTORE_PASS', 'orvane-home-dev')
    out = run('keytool', '-list', '-v', '-keystore', ks, '-storepass', password)
    m = re.search(r'SHA256: ([0-9A-F:]+)', out)
    return m.group(1).replace(':', '').lower() if m else None


def case_signature(apk, args):
    need('apksigner', 'keytool', 'zipalign')
    out = run('apksigner', 'verify', '--verbose', '--print-certs', '--min-sdk-version', '18', apk)
    lines = out.splitlines()
    check('Verifies' in lines, 'apksigner: verifies')
    for scheme in ('v1 scheme (JAR signing)', 'v2 scheme (APK Signature Scheme v2)', 'v3 scheme (APK Signature Scheme v3)'):
        check('Verified using %s: true' % scheme in lines, 'apksigner: ' + scheme)
    check('Number of signers: 1' in lines, 'apksigner: one signer')
    check('Signer #1 certificate DN: CN=Orvane Home Development' in lines, 'certificate CN=Orvane Home Development')
    check('Signer #1 key algorithm: RSA' in lines and 'Signer #1 key size (bits): 2048' in lines, 'key RSA 2048')
    m = re.search(r'Signer #1 certificate SHA-256 digest: ([0-9a-f]+)', out)
    check(m is not None and m.group(1) == keystore_sha256(args.source),
          'signed with the committed development key')
    with zipfile.ZipFile(apk) as z:
        sf = [n for n in z.namelist() if n.startswith('META-INF/') and n.endswith('.SF')]
        text = z.read(sf[0]).decode() if len(sf) == 1 else ''
    check('X-Android-APK-Signed: 2, 3' in text.splitlines(), 'v1 signature file declares the v2 and v3 schemes')
    aligned = subprocess.run(['zipalign', '-c', '-p', '4', apk], stdout=subprocess.DEVNULL).returncode == 0
    check(aligned, 'zip entries aligned')


def case_classes(apk, args):
    need('baksmali')
    listed = sorted(l.strip() for l in run('baksmali', 'list', 'classes', apk).splitlines() if l.strip())
    check(listed == APP_CLASSES, 'baksmali list classes equals exactly the app\'s classes')
    if listed != APP_CLASSES:
        print('  listed:   %s\n  expected: %s' % (listed, APP_CLASSES))


def dex_of(apk, work):
    os.makedirs(work, exist_ok=True)
    dex = os.path.join(work, 'classes.dex')
    with zipfile.ZipFile(apk) as z, open(dex, 'wb') as out:
        out.write(z.read('classes.dex'))
    return dex


def case_api_table(apk, args):
    need('baksmali')
    dis = os.path.join(args.work, 'smali')
    shutil.rmtree(dis, ignore_errors=True)
    run('baksmali', 'disassemble', '-o', dis, dex_of(apk, args.work))
    member = re.compile(r'L(?:android|java)/[\w/$]+;->[\w<>$]+(?:\([^)]*\)\S+|:\S+)')
    klass = re.compile(r'^\s*(?:\.super|\.implements|\.catch|new-instance \w+,|check-cast \w+,) (L(?:android|java)/[\w/$]+;)')
    used = set()
    for root, _, files in os.walk(dis):
        for f in files:
            for line in open(os.path.join(root, f), encoding='utf-8'):
                used.update(member.findall(line))
                m = klass.match(line)
                if m:
                    used.add(m.group(1))
    table_text = open(os.path.join(args.source, 'home-launcher', 'FRAMEWORK_API.md'), encoding='utf-8').read()
    section = table_text.split('<!-- references:begin -->')[1].split('<!-- references:end -->')[0]
    rows = re.findall(r'^\| `([^`]+)` \| (\d+) \|', section, re.M)
    listed = {r for r, _ in rows}
    check(len(rows) == len(listed), 'API table: no duplicate rows')
    for r in sorted(used - listed):
        print('  not in the table: ' + r)
    for r in sorted(listed - used):
        print('  in the table, not in the dex: ' + r)
    check(used == listed, 'API table lists exactly the platform references of the dex')
    too_new = [r for r, level in rows if int(level) > 30]
    check(not too_new, 'every referenced member exists at API level 30 (table)')


def case_typecheck(apk, args):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'dex_typecheck.py')
    done = subprocess.run([sys.executable, script, dex_of(apk, args.work), os.path.join(args.work, 'check')])
    check(done.returncode == 0, 'dex type check (register kinds, and the JVM verifier over enjarify)')


def case_rebuild(apk, args):
    missing = [t for t in BUILD_TOOLS if not shutil.which(t)]
    framework = os.environ.get('ANDROID_FRAMEWORK_RES', '/usr/share/android-framework-res/framework-res.apk')
    if not os.path.isfile(framework):
        missing.append(framework)
    if missing:
        print('SKIP: the Android build tools are not installed (%s); the rebuild cannot be compared.'
              ' scripts/install-deps.sh installs them.' % ', '.join(missing))
        sys.exit(77)
    os.makedirs(args.work, exist_ok=True)
    outputs = []
    for n in (1, 2):
        out = os.path.join(args.work, 'rebuild-%d.apk' % n)
        if os.path.exists(out):
            os.remove(out)
        run(os.path.join(args.source, 'home-launcher', 'build.sh'), out)
        outputs.append(out)
    check(filecmp.cmp(outputs[0], outputs[1], shallow=False), 'two builds are identical byte for byte')
    same = filecmp.cmp(outputs[0], apk, shallow=False)
    check(same, 'the rebuild equals resources/orvane-home.apk byte for byte')
    if not same:
        print('  rebuild %d bytes, committed %d bytes; run home-launcher/build.sh and commit the APK'
              % (os.path.getsize(outputs[0]), os.path.getsize(apk)))


CASES = {'manifest': case_manifest, 'signature': case_signature, 'classes': case_classes,
         'api_table': case_api_table, 'typecheck': case_typecheck, 'rebuild': case_rebuild}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('case', choices=sorted(CASES))
    parser.add_argument('--source', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()
    apk = os.path.join(args.source, 'resources', 'orvane-home.apk')
    if not os.path.isfile(apk):
        print('FAIL %s is missing' % apk)
        return 1
    CASES[args.case](apk, args)
    print('%d failed' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
