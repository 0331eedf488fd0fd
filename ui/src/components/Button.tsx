import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { mergeClasses } from '../lib/mergeClasses';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg' | 'icon';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

const base =
  'inline-flex items-center justify-center font-medium select-none rounded-[4px] transition-colors ' +
  // The ring stands off the fill, so it shows on a button of the ring's own colour too.
  'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent focus-visible:ring-offset-2 focus-visible:ring-offset-app ' +
  'disabled:pointer-events-none disabled:opacity-40';

const sizes: Record<ButtonSize, string> = {
  sm: 'h-[28px] px-[10px] text-caption gap-[6px]',
  md: 'h-[32px] px-[12px] text-body gap-[8px]',
  lg: 'h-[36px] px-[16px] text-section-title gap-[10px]',
  icon: 'h-[32px] w-[32px] p-0',
};

const variants: Record<ButtonVariant, string> = {
  primary: 'bg-accent text-white shadow-sm hover:bg-accent-hover',
  secondary: 'bg-surface border border-border-strong text-primary shadow-[0_1px_1px_rgba(0,0,0,0.04)] hover:bg-elevated',
  ghost: 'bg-transparent text-secondary hover:text-primary hover:bg-elevated',
  danger: 'bg-status-crit text-white shadow-sm hover:opacity-90',
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', size = 'md', className, type, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type ?? 'button'}
      className={mergeClasses(base, sizes[size], variants[variant], className)}
      {...rest}
    />
  );
});
Button.displayName = 'Button';
