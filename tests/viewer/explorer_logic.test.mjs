// The explorer's logic, run in node without a browser: the address's state (and the older links),
// the DID search and the model filters, merging the index into the model list, which items a
// virtual list shows, the keys, and the surface view's channels and palette query.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { didMatches, filterModels, filterSurfaces, mergeModels, parseDidSearch } from '../../viewer/index.js';
import { keyAction } from '../../viewer/keys.js';
import { maskPixels, parseOverlays, surfaceQuery } from '../../viewer/surface_view.js';
import { DEFAULT_FILTERS, defaultState, formatHash, parseHash } from '../../viewer/url_state.js';
import { visibleRange } from '../../viewer/virtual_list.js';

describe('the address', () => {
  test('every part of a view survives formatting and reading back', () => {
    const state = {
      ...defaultState(),
      tab: 'surface', model: 0x0210002a, surface: 0x081000ff, stance: 0x3d, command: 0x45000005, time: 1.25,
      speed: 0.5, camera: [1.5, -2.25, 3, 0, 0.125, -1], lights: false, grid: false, wireframe: true, buildings: false, objects: false,
      filters: { text: '0x0210', kind: 'setup', animated: true, lit: true, parts: [2, null], triangles: [100, 5000], uses: 0x08100003 },
      surfaceFilters: { text: '0810', format: 'P8' }, channels: 'ga', checker: false, palette: 0x04100001, overlays: ['0x04100002:0:16', '0x04100003:16:8'],
    };
    assert.deepEqual(parseHash(formatHash(state)), state);
  });

  test('numbers are rounded to three decimals', () => {
    const hash = formatHash({ ...defaultState(), model: 1, time: 0.123456, camera: [1.00049, -2.0006, 0, 0, 0, -0.0001] });
    assert.equal(hash, '#model=0x00000001&t=0.123&cam=1,-2.001,0,0,0,0');
  });

  const cases = [
    { name: 'an older model link', hash: '#model=0x0200A001', want: { tab: 'model', model: 0x0200a001 } },
    { name: 'a decimal DID', hash: '#model=33554433', want: { tab: 'model', model: 33554433 } },
    { name: 'an older landblock link', hash: '#landblock', want: { tab: 'landblock' } },
    { name: 'nothing', hash: '', want: { tab: 'model', model: null } },
    { name: 'a surface alone opens the surfaces tab', hash: '#surface=0x08000001', want: { tab: 'surface', surface: 0x08000001 } },
    { name: 'unreadable values keep their defaults', hash: '#model=0xZZ&speed=abc&cam=1,2&tab=nowhere&kind=tree&parts=x', want: { tab: 'model', model: null, speed: 1, camera: null } },
  ];
  for (const c of cases) {
    test(`reads ${c.name}`, () => {
      const s = parseHash(c.hash);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(s[k], v, k);
      if (c.name.startsWith('unreadable')) assert.deepEqual(s.filters, DEFAULT_FILTERS);
    });
  }

  test('a plain model view writes the older form, the defaults nothing', () => {
    assert.equal(formatHash({ ...defaultState(), model: 0x0200a001 }), '#model=0x0200A001');
    assert.equal(formatHash({ ...defaultState(), tab: 'landblock' }), '#landblock');
    assert.equal(formatHash(defaultState()), '#');
  });
});

describe('search and filters', () => {
  test('a DID search: hex digits anywhere, or from the start with 0x', () => {
    const cases = [
      ['2100A', 0x02100a00, true], ['2100a', 0x02100a00, true], ['0x0210', 0x02100a00, true], ['0x0210', 0x01021000, false],
      ['0x2100A00', 0x02100a00, true], ['1000', 0x01000002, true], ['0x8', 0x08000001, false], ['0x08', 0x08000001, true],
    ];
    for (const [text, did, want] of cases) assert.equal(didMatches(did, parseDidSearch(text)), want, `${text} ~ ${did.toString(16)}`);
    for (const text of ['house', '0x', '123456789', '0x1g']) assert.equal(parseDidSearch(text), undefined, text);
  });

  const facts = (parts, triangles, cycles, lights, surfaces) => ({
    parts, triangles, has_cycles: cycles > 0, cycles, has_lights: lights > 0, lights, surfaces,
  });
  const models = [
    { did: 0x01000001, kind: 'gfxobj', facts: facts(1, 12, 0, 0, [0x08000001]) },
    { did: 0x02000001, kind: 'setup', facts: facts(2, 48, 2, 2, [0x08000001, 0x08000002]) },
    { did: 0x02000002, kind: 'setup', facts: facts(6, 900, 3, 0, [0x08000003]) },
    { did: 0x02000003, kind: 'setup', facts: facts(4, 300, 0, 1, [0x08000002]) },
    { did: 0x02000099, kind: 'setup', broken: 'model 0x02000099: cut short' },
  ];
  const none = { ...DEFAULT_FILTERS };
  const cases = [
    { name: 'no filter: every model, broken ones too', filters: none, want: [0x01000001, 0x02000001, 0x02000002, 0x02000003, 0x02000099] },
    { name: 'animated with lights', filters: { ...none, animated: true, lit: true }, want: [0x02000001] },
    { name: 'animated', filters: { ...none, animated: true }, want: [0x02000001, 0x02000002] },
    { name: 'kind', filters: { ...none, kind: 'gfxobj' }, want: [0x01000001] },
    { name: 'parts range, both ends in', filters: { ...none, parts: [2, 4] }, want: [0x02000001, 0x02000003] },
    { name: 'triangles from', filters: { ...none, triangles: [300, null] }, want: [0x02000002, 0x02000003] },
    { name: 'uses a surface', filters: { ...none, uses: 0x08000002 }, want: [0x02000001, 0x02000003] },
    { name: 'search with a fact filter', filters: { ...none, text: '99', lit: true }, want: [] },
    { name: 'search alone finds the broken one', filters: { ...none, text: '99' }, want: [0x02000099] },
    { name: 'a search that is no DID', filters: { ...none, text: 'house' }, want: [] },
  ];
  for (const c of cases) {
    test(`filters: ${c.name}`, () => {
      assert.deepEqual(filterModels(models, c.filters).map((m) => m.did), c.want);
    });
  }

  test('without the index, filters on facts let nothing through and the others work', () => {
    const plain = models.map(({ did, kind }) => ({ did, kind }));
    assert.deepEqual(filterModels(plain, { ...none, animated: true }), []);
    assert.equal(filterModels(plain, { ...none, kind: 'setup' }).length, 4);
  });

  test('the index merges into the plain list: facts, causes, and models only it names', () => {
    const plain = [{ did: 0x02000001, kind: 'setup' }, { did: 0x02000099, kind: 'setup' }];
    const index = {
      models: [{ did: 0x02000001, kind: 'setup', ...facts(2, 48, 2, 2, []) }, { did: 0x01000005, kind: 'gfxobj', ...facts(1, 4, 0, 0, []) }],
      broken: [{ did: 0x02000099, record: 'model', error: 'cut short' }, { did: 0x08000009, record: 'surface', error: 'no texture' }],
    };
    const merged = mergeModels(plain, index);
    assert.deepEqual(merged.map((m) => [m.did, m.kind, m.facts?.parts ?? null, m.broken ?? null]), [
      [0x02000001, 'setup', 2, null], [0x02000099, 'setup', null, 'cut short'], [0x01000005, 'gfxobj', 1, null],
    ]);
  });

  test('surfaces by DID and format', () => {
    const surfaces = [{ did: 0x08000001, format: 'DXT1' }, { did: 0x08000002, format: 'P8' }, { did: 0x08000012, format: 'P8' }];
    assert.deepEqual(filterSurfaces(surfaces, { format: 'P8' }).map((s) => s.did), [0x08000002, 0x08000012]);
    assert.deepEqual(filterSurfaces(surfaces, { text: '12' }).map((s) => s.did), [0x08000012]);
  });
});

describe('virtual list range', () => {
  const cases = [
    { name: 'at the top', at: { scrollTop: 0, viewHeight: 100, rowHeight: 20, count: 1000, overscan: 2 }, want: { start: 0, end: 7 } },
    { name: 'in the middle', at: { scrollTop: 1000, viewHeight: 100, rowHeight: 20, count: 1000, overscan: 2 }, want: { start: 48, end: 57 } },
    { name: 'at the end', at: { scrollTop: 19900, viewHeight: 100, rowHeight: 20, count: 1000, overscan: 2 }, want: { start: 993, end: 1000 } },
    { name: 'a grid of three columns', at: { scrollTop: 250, viewHeight: 100, rowHeight: 100, columns: 3, count: 10, overscan: 0 }, want: { start: 6, end: 10 } },
    { name: 'nothing to show', at: { scrollTop: 0, viewHeight: 100, rowHeight: 20, count: 0 }, want: { start: 0, end: 0 } },
  ];
  for (const c of cases) test(c.name, () => assert.deepEqual(visibleRange(c.at), c.want));
});

describe('keys', () => {
  const input = { tagName: 'INPUT' };
  const body = { tagName: 'BODY' };
  const cases = [
    [{ key: 'j', target: body }, 'next'], [{ key: 'K', target: body }, 'previous'], [{ key: ' ', target: body }, 'playPause'],
    [{ key: '.', target: body }, 'stepForward'], [{ key: ',', target: body }, 'stepBack'],
    [{ key: 'j', target: input }, null], [{ key: 'j', ctrlKey: true, target: body }, null],
    [{ key: ' ', target: body, defaultPrevented: true }, null], [{ key: 'x', target: body }, null],
    [{ key: ' ', target: { tagName: 'BUTTON' } }, null], [{ key: 'j', target: { tagName: 'BUTTON' } }, 'next'],
  ];
  for (const [event, want] of cases) {
    test(`${JSON.stringify(event.key)} on ${event.target.tagName}${event.ctrlKey ? ' with Ctrl' : ''}${event.defaultPrevented ? ', handled' : ''}`, () => {
      assert.equal(keyAction(event), want);
    });
  }
});

describe('surface view', () => {
  const pixel = [200, 100, 50, 128];
  const cases = [
    ['rgba', [200, 100, 50, 128]], ['rgb', [200, 100, 50, 255]], ['ra', [200, 0, 0, 128]], ['a', [128, 128, 128, 255]], ['', [0, 0, 0, 255]],
  ];
  for (const [channels, want] of cases) {
    test(`channels "${channels}"`, () => assert.deepEqual([...maskPixels(pixel, channels)], want));
  }

  test('palette overlays as typed, and the images\' query', () => {
    assert.deepEqual(parseOverlays('0x04000001:0:16, 0x04000002:16:8'), { overlays: ['0x04000001:0:16', '0x04000002:16:8'], valid: true });
    assert.equal(parseOverlays('0x04000001:0:300').valid, false);
    assert.equal(parseOverlays('nonsense').valid, false);
    assert.equal(surfaceQuery(0x04000001, ['0x04000002:0:16']), '?palette=0x04000001&overlay=0x04000002%3A0%3A16');
    assert.equal(surfaceQuery(null, []), '');
  });
});
