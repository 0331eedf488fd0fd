import { act, cleanup, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Button } from '../../src/components/Button';
import { LaunchScreen, LAUNCH_STEPS } from '../../src/components/LaunchScreen';
import { StatusBadge } from '../../src/components/StatusBadge';
import { BrandMark } from '../../src/components/BrandMark';
import { mergeClasses } from '../../src/lib/mergeClasses';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('mergeClasses', () => {
  it.each([
    [['text-body', 'text-caption'], 'text-caption'],
    [['text-caption text-secondary', 'text-muted'], 'text-caption text-muted'],
    [['text-muted', 'text-page-title'], 'text-muted text-page-title'],
    [['text-status-ok', 'text-status-crit'], 'text-status-crit'],
    [['bg-surface', 'bg-accent/15'], 'bg-accent/15'],
    [['bg-app', 'bg-sidebar'], 'bg-sidebar'],
    [['bg-app text-app'], 'bg-app text-app'],
    [['h-8 px-3', 'h-[28px]'], 'px-3 h-[28px]'],
    [['a', false, null, undefined, '', ['b', { c: true, d: false }]], 'a b c'],
  ] as Array<[unknown[], string]>)('%j → %s', (parts, expected) => {
    expect(mergeClasses(...(parts as Parameters<typeof mergeClasses>))).toBe(expected);
  });
});

describe('Button', () => {
  it('defaults to a secondary medium native button and hands its element to the caller', () => {
    const ref = createRef<HTMLButtonElement>();
    render(<Button ref={ref} aria-label="go" data-x="1">Go</Button>);
    const button = screen.getByRole('button', { name: 'go' });
    expect(ref.current).toBe(button);
    expect(button.dataset.x).toBe('1');
    expect(button.className).toContain('h-[32px]');
    expect(button.className).toContain('text-body');
    expect(button.className).toContain('bg-surface');
    expect(Button.displayName).toBe('Button');
  });

  it('lets the caller win: caption replaces body, a muted colour keeps the size', () => {
    render(
      <>
        <Button className="text-caption">A</Button>
        <Button className="text-muted" variant="primary">B</Button>
      </>,
    );
    const a = screen.getByText('A').className.split(' ');
    expect(a).toContain('text-caption');
    expect(a).not.toContain('text-body');
    const b = screen.getByText('B').className.split(' ');
    expect(b).toEqual(expect.arrayContaining(['text-body', 'text-muted']));
    expect(b).not.toContain('text-white');
  });

  it.each([
    ['sm', 'h-[28px] px-[10px] text-caption gap-[6px]'],
    ['md', 'h-[32px] px-[12px] text-body gap-[8px]'],
    ['lg', 'h-[36px] px-[16px] text-section-title gap-[10px]'],
    ['icon', 'h-[32px] w-[32px] p-0'],
  ] as const)('size %s', (size, classes) => {
    render(<Button size={size}>x</Button>);
    expect(screen.getByRole('button').className.split(' ')).toEqual(expect.arrayContaining(classes.split(' ')));
  });

  it('disables the element', () => {
    const onClick = vi.fn();
    render(<Button disabled onClick={onClick}>x</Button>);
    const button = screen.getByRole('button') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    button.click();
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('StatusBadge', () => {
  it.each([
    ['connected', '●', 'Connected', 'text-status-ok'],
    ['connecting', '◌', 'Connecting', 'text-secondary'],
    ['reconnecting', '◌', 'Reconnecting', 'text-status-warn'],
    ['warning', '▲', 'Warning', 'text-status-warn'],
    ['error', '✕', 'Error', 'text-status-crit'],
    ['offline', '○', 'Offline', 'text-muted'],
    ['bogus', '○', 'Offline', 'text-muted'],
    ['toString', '○', 'Offline', 'text-muted'],
    [undefined, '○', 'Offline', 'text-muted'],
  ])('%s', (status, glyph, label, colour) => {
    render(<StatusBadge status={status} />);
    const badge = screen.getByRole('status');
    expect(badge.getAttribute('aria-label')).toBe(`Server status: ${label}`);
    expect(badge.textContent).toBe(`${glyph}${label}`);
    expect(badge.className.split(' ')).toContain(colour);
  });

  it('keeps the accessible label without the visible one', () => {
    render(<StatusBadge status="error" showLabel={false} className="ml-2" />);
    const badge = screen.getByRole('status', { name: 'Server status: Error' });
    expect(badge.textContent).toBe('✕');
    expect(badge.className).toContain('ml-2');
  });
});

describe('BrandMark', () => {
  it('is hidden from assistive technology and takes frame classes', () => {
    const { container } = render(<BrandMark className="mt-4" />);
    const frame = container.firstElementChild as HTMLElement;
    expect(frame.getAttribute('aria-hidden')).toBe('true');
    expect(frame.className).toContain('mt-4');
    expect(frame.querySelectorAll('rect')).toHaveLength(8);
    expect(frame.querySelector('svg')!.getAttribute('viewBox')).toBe('0 0 280 140');
  });
});

describe('LaunchScreen', () => {
  const statusLine = () => screen.getByRole('status', { name: 'Application loading' }).textContent;

  it.each([
    [false, 200, 1000],
    [true, 100, 500],
  ])('reduceMotion %s: steps every %d ms, done at %d ms', async (reduceMotion, step, total) => {
    vi.useFakeTimers();
    const onComplete = vi.fn();
    render(<LaunchScreen onComplete={onComplete} reduceMotion={reduceMotion} />);
    for (let i = 0; i < 4; i++) {
      expect(statusLine()).toContain(LAUNCH_STEPS[i]);
      await act(() => vi.advanceTimersByTimeAsync(step));
    }
    const root = screen.getByRole('status');
    expect(root.className).toContain('opacity-0');
    expect(root.className).toContain('pointer-events-none');
    await act(() => vi.advanceTimersByTimeAsync(total - 4 * step - 1));
    expect(onComplete).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(onComplete).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('plays the entrance only without reduced motion and fills (step + 1) / 4 of the bar', async () => {
    vi.useFakeTimers();
    const { rerender } = render(<LaunchScreen onComplete={() => {}} />);
    const column = () => screen.getByRole('status').firstElementChild as HTMLElement;
    const fill = () => screen.getByRole('status').querySelector('.bg-accent') as HTMLElement;
    expect(column().className).toContain('animate-launch-in');
    expect(fill().style.width).toBe('25%');
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(fill().style.width).toBe('75%');
    rerender(<LaunchScreen onComplete={() => {}} reduceMotion />);
    expect(column().className).not.toContain('animate-launch-in');
  });

  it('skipping draws nothing and completes before the first paint', () => {
    const onComplete = vi.fn();
    const { container } = render(<LaunchScreen onComplete={onComplete} skipAnimation />);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(container.innerHTML).toBe('');
  });

  it('restarts only when its flags change, not on a redraw, and cancels its timer when removed', async () => {
    vi.useFakeTimers();
    const onComplete = vi.fn();
    const { rerender, unmount } = render(<LaunchScreen onComplete={onComplete} />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    rerender(<LaunchScreen onComplete={() => onComplete('new')} />);
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(onComplete).toHaveBeenCalledWith('new');

    onComplete.mockClear();
    const second = render(<LaunchScreen onComplete={onComplete} />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    second.rerender(<LaunchScreen onComplete={onComplete} reduceMotion />);
    expect(screen.getAllByRole('status').at(-1)!.textContent).toContain(LAUNCH_STEPS[0]);
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(onComplete).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(onComplete).toHaveBeenCalledTimes(1);

    onComplete.mockClear();
    unmount();
    second.unmount();
    const third = render(<LaunchScreen onComplete={onComplete} />);
    third.unmount();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(onComplete).not.toHaveBeenCalled();
  });
});
